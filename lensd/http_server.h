#ifndef VV_LENSD_HTTP_SERVER_H
#define VV_LENSD_HTTP_SERVER_H

#include <functional>
#include <string>

#include "frame_slot.h"
#include "request_handler.h"

// Listens on the address and port (0: a free one, reported in the log) and serves every
// connection until SIGINT or SIGTERM. False with one line in *error when it cannot listen.
// stopPublishing is called at the end, before the connections go: after it nothing may
// publish to the slot.
// With a TLS certificate and key (both PEM files), the address and port speak HTTPS only.
struct TlsFiles {
    std::string certificate;
    std::string key;
};
bool Serve(const std::string& address, int port, const TlsFiles& tls, ServiceContext& service,
           FrameSlot& slot, const std::function<void()>& stopPublishing, std::string* error);

#endif
