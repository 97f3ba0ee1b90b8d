#ifndef VV_LENSD_REQUEST_HANDLER_H
#define VV_LENSD_REQUEST_HANDLER_H

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <functional>
#include <string>

#include "bus_worker.h"
#include "control/parser.h"
#include "drive_leases.h"
#include "presets.h"
#include "service_state.h"
#include "sessions.h"
#include "users.h"
#include "web_guard.h"

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// What a request's answer needs from the service.
struct ServiceContext {
    Users& users;
    Sessions& sessions;
    BusWorker& bus;
    DriveLeases& leases;
    Presets& presets;
    LoginThrottle& throttle;
    const WebGuard& guard;
    std::function<ServiceState()> state;
    bool credentialsRequired;  // false only on the loopback with no users
    bool verbose;
};

// How the connection goes on after the handler: send the response, or (the checks passed)
// serve the picture, which the connection does itself.
enum class Continuation { kSend, kStream, kSnapshot, kCommand, kWebSocket };

struct Reply {
    Reply(Response answer = {}) : response(std::move(answer)) {}
    Response response;
    Continuation then = Continuation::kSend;
    std::chrono::steady_clock::duration delay{};  // hold the response back this long
    std::vector<control::ScriptLine> script;       // kCommand: parsed whole, to run on the bus
    std::string client;                             // kCommand: whose newer script replaces it
    bool mayCommand = false;                        // kWebSocket: the caller is an operator
};

// Who sent a request, once the credentials are checked. The client is what a newer script
// replaces the older of: the session's token, or "local" on the loopback without users.
struct Caller {
    Session session;
    std::string client;
};

// A script parsed whole before anything is sent: the lines to run, or why none may run (the
// parser's messages, or a refusal of the script as a whole).
struct CheckedScript {
    std::vector<control::ScriptLine> lines;
    std::vector<std::string> parserErrors;
    std::string refusal;
};
CheckedScript CheckScript(const std::string& text);

// The whole answer to one request, from its bytes alone: a test calls it without a socket.
Reply HandleRequest(const Request& request, const std::string& clientAddress, ServiceContext& service);

// The answer to a script once the bus has run it: 200, 502 with where and why it failed, or
// 409 when it was cancelled; "lease" names the holder of the drives it left running.
Response CommandAnswer(const Request& request, const CommandResult& result, const std::string& lease);

// The answer to a request the parser refused (too large, malformed).
Response ParserRefusal(unsigned status, const std::string& why);

#endif
