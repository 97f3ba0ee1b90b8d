#ifndef VV_LENSD_API_JSON_H
#define VV_LENSD_API_JSON_H

#include <string>

#include <cstddef>
#include <vector>

#include "bus_worker.h"
#include "preset.h"
#include "service_state.h"

// Every JSON body the API reads or writes, so that one file knows the library.
std::string ToJson(const ServiceState& state);
std::string ErrorJson(const std::string& message);
std::string UserJson(const std::string& user, const char* role);
std::string TokenJson(const std::string& token, const char* role, long expiresInSeconds);
// {"frames": [{"hex", "words"}...]}, and after a failure "line", "command" and "error"; after
// a cancel "cancelled": true and "error"; "lease" where the script left a drive held.
std::string CommandJson(const CommandResult& result, const std::string& lease);
std::string ScriptErrorJson(const std::vector<std::string>& errors);
// {"script": "..."}; false when the body is not that.
bool ParseScriptBody(const std::string& body, std::string* script);
// {"user": ..., "password": ...}; false when the body is not that.
bool ParseLogin(const std::string& body, std::string* user, std::string* password);

// Presets: the file's contents, one preset's answer and the list's, with slots from 1.
std::string PresetsFileJson(const std::vector<Preset>& presets);
bool ParsePresetsFile(const std::string& text, std::vector<Preset>* presets);
std::string PresetJson(const Preset& preset, std::size_t slot);
std::string PresetListJson(const std::vector<Preset>& presets);
// {"name": "NEW"}; false when the body is not that.
bool ParseRenameBody(const std::string& body, std::string* name);
// {"lease": "ID"}; false when the body is not that.
bool ParseLeaseBody(const std::string& body, std::string* lease);
std::string LeaseJson(const std::string& lease, long milliseconds);
std::string CancelJson(std::size_t cancelled);

// The WebSocket's messages: each an object whose "type" says what it is.
std::string StateMessageJson(const ServiceState& state);
std::string ResultMessageJson(const CommandResult& result);
std::string ErrorMessageJson(const std::string& message);
struct ClientMessage {
    enum class Kind { kCommand, kHold, kFrames, kCancel, kBad } kind = Kind::kBad;
    std::string script;  // kCommand
    bool on = false;     // kFrames
    std::string error;   // kBad: what is wrong with it
};
ClientMessage ParseClientMessage(const std::string& text);

#endif
