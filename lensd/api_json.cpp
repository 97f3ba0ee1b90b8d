#include "api_json.h"

#include <nlohmann/json.hpp>

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(CaptureStatus, state, detail, device, format, width, height, fps,
                                   framesDropped, framesServed)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ServiceState, version, capture, clients)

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
