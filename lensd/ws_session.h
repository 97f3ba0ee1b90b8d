#ifndef VV_LENSD_WS_SESSION_H
#define VV_LENSD_WS_SESSION_H

#include <boost/beast/core/tcp_stream.hpp>
#include <string>

#include "frame_slot.h"
#include "request_handler.h"

// Takes over a connection whose upgrade request passed the checks: answers the handshake, then
// pushes the state on each change, runs an operator's commands, holds the drives it started
// under the connection's lease (a hold renews it; its end or the connection's stops them), and
// sends the picture as binary JPEG messages while the client asks for them.
void StartWebSocket(boost::beast::tcp_stream stream, const Request& upgrade, std::string address,
                    bool mayCommand, ServiceContext& service, FrameSlot& slot);

#endif
