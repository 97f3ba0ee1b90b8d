#ifndef VV_LENSD_WS_SESSION_H
#define VV_LENSD_WS_SESSION_H

#include <boost/beast/core/tcp_stream.hpp>
#include <string>

#include "request_handler.h"

// Takes over a connection whose upgrade request passed the checks: answers the handshake, then
// pushes the state on each change, runs an operator's commands, and keeps the lease of each
// drive it started (a hold renews it; its end or the connection's sends the drive's stop).
void StartWebSocket(boost::beast::tcp_stream stream, const Request& upgrade, std::string address,
                    bool mayCommand, ServiceContext& service);

#endif
