#ifndef VV_LENSD_API_JSON_H
#define VV_LENSD_API_JSON_H

#include <string>

#include "bus_worker.h"
#include "service_state.h"

// Every JSON body the API reads or writes, so that one file knows the library.
std::string ToJson(const ServiceState& state);
std::string ErrorJson(const std::string& message);
std::string UserJson(const std::string& user, const char* role);
std::string TokenJson(const std::string& token, const char* role, long expiresInSeconds);
// {"frames": [{"hex", "words"}...]}, and after a failure "line", "command" and "error".
std::string CommandJson(const CommandResult& result);
std::string ScriptErrorJson(const std::vector<std::string>& errors);
// {"script": "..."}; false when the body is not that.
bool ParseScriptBody(const std::string& body, std::string* script);
// {"user": ..., "password": ...}; false when the body is not that.
bool ParseLogin(const std::string& body, std::string* user, std::string* password);

// The WebSocket's messages: each an object whose "type" says what it is.
std::string StateMessageJson(const ServiceState& state);
std::string ResultMessageJson(const CommandResult& result);
std::string ErrorMessageJson(const std::string& message);
struct ClientMessage {
    enum class Kind { kCommand, kHold, kBad } kind = Kind::kBad;
    std::string script;  // kCommand
    std::string error;   // kBad: what is wrong with it
};
ClientMessage ParseClientMessage(const std::string& text);

#endif
