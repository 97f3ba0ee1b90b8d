#include "api_json.h"

#include <nlohmann/json.hpp>
#include <optional>

// What the module was never told is null.
namespace nlohmann {
template <typename T>
struct adl_serializer<std::optional<T>> {
    static void to_json(json& j, const std::optional<T>& value) {
        j = value ? json(*value) : json(nullptr);
    }
    static void from_json(const json& j, std::optional<T>& value) {
        value = j.is_null() ? std::nullopt : std::optional<T>(j.get<T>());
    }
};
}  // namespace nlohmann

namespace control {
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ToldState, zoomSpeed, zoomPosition, focusMode, focusSpeed,
                                   whiteBalanceMode, redGain, blueGain, manualExposure,
                                   exposureGain, iris, shutter, wideDynamicRange, wdrLevel,
                                   noiseReduction, dnrLevel, videoMode, apertureGain, mirror, flip,
                                   freeze, stabilizer, stabilizerLevel, stabilizerFilter, zoomDrive,
                                   focusDrive)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SentFrame, hex, words)
}  // namespace control

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(CaptureStatus, state, detail, device, format, width, height, fps,
                                   framesDropped, framesServed)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ServiceState, version, capture, clients, told)

std::string ToJson(const ServiceState& state) { return nlohmann::json(state).dump(); }

std::string ErrorJson(const std::string& message) {
    return nlohmann::json{{"error", message}}.dump();
}

std::string UserJson(const std::string& user, const char* role) {
    return nlohmann::json{{"user", user}, {"role", role}}.dump();
}

std::string TokenJson(const std::string& token, const char* role, long expiresInSeconds) {
    return nlohmann::json{{"token", token}, {"role", role}, {"expiresIn", expiresInSeconds}}.dump();
}

std::string CommandJson(const CommandResult& result) {
    nlohmann::json answer{{"frames", result.frames}};
    if (!result.ok) {
        answer["line"] = result.failedLine;
        answer["command"] = result.failedText;
        answer["error"] = result.failure;
    }
    return answer.dump();
}

std::string ScriptErrorJson(const std::vector<std::string>& errors) {
    return nlohmann::json{{"error", errors.front()}, {"errors", errors}, {"frames", nlohmann::json::array()}}.dump();
}

bool ParseScriptBody(const std::string& body, std::string* script) {
    const nlohmann::json command = nlohmann::json::parse(body, nullptr, false);
    if (!command.is_object() || !command.contains("script") || !command["script"].is_string()) {
        return false;
    }
    *script = command["script"].get<std::string>();
    return true;
}

bool ParseLogin(const std::string& body, std::string* user, std::string* password) {
    const nlohmann::json login = nlohmann::json::parse(body, nullptr, false);
    if (!login.is_object() || !login.contains("user") || !login.contains("password") ||
        !login["user"].is_string() || !login["password"].is_string()) {
        return false;
    }
    *user = login["user"].get<std::string>();
    *password = login["password"].get<std::string>();
    return true;
}

namespace {
std::string Typed(const char* type, nlohmann::json body) {
    body["type"] = type;
    return body.dump();
}
}  // namespace

std::string StateMessageJson(const ServiceState& state) { return Typed("state", state); }

std::string ResultMessageJson(const CommandResult& result) {
    return Typed("result", nlohmann::json::parse(CommandJson(result)));
}

std::string ErrorMessageJson(const std::string& message) {
    return Typed("error", {{"message", message}});
}

ClientMessage ParseClientMessage(const std::string& text) {
    ClientMessage message;
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("type") || !parsed["type"].is_string()) {
        message.error = "a message is a JSON object with a \"type\"";
        return message;
    }
    const std::string type = parsed["type"].get<std::string>();
    if (type == "hold") {
        message.kind = ClientMessage::Kind::kHold;
    } else if (type == "command" && parsed.contains("script") && parsed["script"].is_string()) {
        message.kind = ClientMessage::Kind::kCommand;
        message.script = parsed["script"].get<std::string>();
    } else if (type == "command") {
        message.error = "a command needs a \"script\" string";
    } else {
        message.error = "unknown message type '" + type + "'";
    }
    return message;
}
