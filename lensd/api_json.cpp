/*
 * Turns the service's state, command results and presets into JSON text, and reads request bodies,
 * WebSocket messages and the presets file. Outgoing bodies rest on conversion functions that the
 * library finds by type: ToldState has handwritten ones, the flat structs get theirs from macros.
 * The readers parse with exceptions off, check a member's type before they take it, and answer
 * false or an error message. KnownSettings and ToldFromJson belong together, since what the first
 * writes to the presets file the second must accept.
 */
#include "api_json.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "control/told_script.h"

// What the module was never told is null.
namespace nlohmann {
// The library looks for a specialisation of this template, so with it an optional member converts
// like a plain one.
template <typename T>
struct adl_serializer<std::optional<T>> {
    static void to_json(json& j, const std::optional<T>& value) {
        j = value ? json(*value) : json(nullptr);
    }
    // null reads back as an empty optional; any other value must convert to T, or get throws.
    static void from_json(const json& j, std::optional<T>& value) {
        value = j.is_null() ? std::nullopt : std::optional<T>(j.get<T>());
    }
};
}  // namespace nlohmann

namespace control {

// The told state in the operator language's words: a mode is the word its command takes, a
// switch a boolean, a value a number; null where unknown.
void to_json(nlohmann::json& j, const ToldState& t) {
    // Two cases lead to null: the mode is unknown, or wordOf has no word for its code.
    const auto word = [](const std::optional<unsigned char>& mode, auto wordOf) {
        const std::optional<std::string> w = mode ? wordOf(*mode) : std::nullopt;
        return w ? nlohmann::json(*w) : nlohmann::json(nullptr);
    };
    // An optional bool: true gives "manual", false "auto", and empty stays empty and is written as
    // null.
    const std::optional<std::string> exposure =
        t.manualExposure ? std::optional<std::string>(*t.manualExposure ? "manual" : "auto")
                         : std::nullopt;
    j = {{"zoomSpeed", t.zoomSpeed},
         {"zoomPosition", t.zoomPosition},
         {"focusMode", word(t.focusMode, FocusModeWord)},
         {"focusSpeed", t.focusSpeed},
         {"whiteBalanceMode", word(t.whiteBalanceMode, WhiteBalanceModeWord)},
         {"redGain", t.redGain},
         {"blueGain", t.blueGain},
         {"exposureMode", exposure},
         {"exposureGain", t.exposureGain},
         {"iris", t.iris},
         {"shutter", t.shutter},
         {"wideDynamicRange", t.wideDynamicRange},
         {"wdrLevel", t.wdrLevel},
         {"noiseReduction", t.noiseReduction},
         {"dnrLevel", t.dnrLevel},
         {"videoMode", t.videoMode},
         {"apertureGain", t.apertureGain},
         {"mirror", t.mirror},
         {"flip", t.flip},
         {"freeze", t.freeze},
         {"stabilizer", t.stabilizer},
         {"stabilizerLevel", t.stabilizerLevel},
         {"stabilizerFilter", t.stabilizerFilter},
         {"zoomDrive", t.zoomDrive},
         {"focusDrive", t.focusDrive}};
}

// A preset's told state: the members to_json writes, each optional; false for a wrong type or
// word.
bool ToldFromJson(const nlohmann::json& j, ToldState* t) {
    if (!j.is_object()) {
        return false;
    }
    // ok only goes from true to false, so one bad member fails the whole object although the later
    // ones are still visited. A missing or null member means unknown and is no error.
    bool ok = true;
    const auto number = [&](const char* name, std::optional<unsigned>& member) {
        // contains comes first because operator[] on a const object must not be given an absent
        // key.
        if (j.contains(name) && !j[name].is_null()) {
            // From parsed text, 5 passes while -5, 2.5 and "5" do not. Once ok is false the member
            // is emptied instead of read, so get never meets a wrong type.
            ok = ok && j[name].is_number_unsigned();
            member = ok ? std::optional<unsigned>(j[name].get<unsigned>()) : std::nullopt;
        }
    };
    const auto flag = [&](const char* name, std::optional<bool>& member) {
        if (j.contains(name) && !j[name].is_null()) {
            ok = ok && j[name].is_boolean();
            member = ok ? std::optional<bool>(j[name].get<bool>()) : std::nullopt;
        }
    };
    const auto mode = [&](const char* name, std::optional<unsigned char>& member, auto modeOf) {
        if (j.contains(name) && !j[name].is_null()) {
            // modeOf gives back an empty optional for a word it does not know, which then fails
            // just as a non-string does.
            member = j[name].is_string() ? modeOf(j[name].get<std::string>()) : std::nullopt;
            ok = ok && member.has_value();
        }
    };
    // zoomSpeed, focusSpeed, zoomDrive and focusDrive are written by to_json but not read here, so
    // those fields keep what *t already held.
    number("zoomPosition", t->zoomPosition);
    mode("focusMode", t->focusMode, FocusModeOf);
    mode("whiteBalanceMode", t->whiteBalanceMode, WhiteBalanceModeOf);
    number("redGain", t->redGain);
    number("blueGain", t->blueGain);
    if (j.contains("exposureMode") && !j["exposureMode"].is_null()) {
        const nlohmann::json& e = j["exposureMode"];
        // Comparing a JSON value with a string is simply false for other types, so a number fails
        // here without a type check.
        ok = ok && (e == "auto" || e == "manual");
        t->manualExposure = e == "manual";
    }
    number("exposureGain", t->exposureGain);
    number("iris", t->iris);
    number("shutter", t->shutter);
    flag("wideDynamicRange", t->wideDynamicRange);
    number("wdrLevel", t->wdrLevel);
    flag("noiseReduction", t->noiseReduction);
    number("dnrLevel", t->dnrLevel);
    number("videoMode", t->videoMode);
    number("apertureGain", t->apertureGain);
    flag("mirror", t->mirror);
    flag("flip", t->flip);
    flag("freeze", t->freeze);
    flag("stabilizer", t->stabilizer);
    number("stabilizerLevel", t->stabilizerLevel);
    number("stabilizerFilter", t->stabilizerFilter);
    return ok;
}

// The macro for ServiceState generates a from_json too, and that needs this one for the told
// member. The verdict is dropped here; code that must know it calls ToldFromJson.
void from_json(const nlohmann::json& j, ToldState& t) { ToldFromJson(j, &t); }

// Stands inside namespace control because the library finds these functions through the namespace
// of the type.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SentFrame, hex, words)
}  // namespace control

// The macros write both directions and use the member names as keys, so renaming a member here
// also renames what clients read.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(CaptureStatus, state, detail, device, format, width, height, fps,
                                   framesDropped, framesServed, latencyMs)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(PresetEntry, name, slot)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(MqttStatus, state, detail)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ServiceState, version, capture, clients, told, presets, mqtt)

namespace {

// A preset's settings: the told state's known members only.
nlohmann::json KnownSettings(const control::ToldState& told) {
    // Starts as an object rather than null: a preset with nothing known must be written as {},
    // since ToldFromJson refuses anything but an object.
    nlohmann::json settings = nlohmann::json::object();
    const nlohmann::json all(PresetSettings(told));
    for (const auto& [name, value] : all.items()) {
        // A null would read back as unknown anyway, so it is left out; the drives are left out
        // because ToldFromJson does not read them.
        if (!value.is_null() && name != "zoomDrive" && name != "focusDrive") {
            settings[name] = value;
        }
    }
    return settings;
}

// The form the API answers with. The file's form has no slot.
nlohmann::json PresetObject(const Preset& preset, std::size_t slot) {
    return {{"name", preset.name}, {"slot", slot}, {"told", KnownSettings(preset.told)}};
}

}  // namespace

// No slot is stored: a preset's slot is its place in the list, so the order of the entries must be
// kept.
std::string PresetsFileJson(const std::vector<Preset>& presets) {
    // An explicit array, so that no presets give [] and not null, which ParsePresetsFile would
    // refuse.
    nlohmann::json list = nlohmann::json::array();
    for (const Preset& p : presets) {
        list.push_back({{"name", p.name}, {"told", KnownSettings(p.told)}});
    }
    return nlohmann::json{{"presets", list}}.dump(2) + "\n";
}

// Appends to *presets and stops at the first bad entry. The entries before it are in the vector by
// then, so its contents count only when this returns true.
bool ParsePresetsFile(const std::string& text, std::vector<Preset>* presets) {
    const nlohmann::json file = nlohmann::json::parse(text, nullptr, false);
    if (!file.is_object() || !file.contains("presets") || !file["presets"].is_array()) {
        return false;
    }
    for (const nlohmann::json& entry : file["presets"]) {
        Preset preset;
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
            !entry.contains("told") || !control::ToldFromJson(entry["told"], &preset.told)) {
            return false;
        }
        preset.name = entry["name"].get<std::string>();
        presets->push_back(std::move(preset));
    }
    return true;
}

std::string PresetJson(const Preset& preset, std::size_t slot) {
    return nlohmann::json{{"preset", PresetObject(preset, slot)}}.dump();
}

std::string PresetListJson(const std::vector<Preset>& presets) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < presets.size(); ++i) {
        // Index 0 is slot 1.
        list.push_back(PresetObject(presets[i], i + 1));
    }
    return nlohmann::json{{"presets", list}}.dump();
}

bool ParseRenameBody(const std::string& body, std::string* name) {
    // The last argument turns exceptions off: broken text gives a discarded value, which is not an
    // object and so fails the next check. The other readers of bodies and messages work the same
    // way.
    const nlohmann::json rename = nlohmann::json::parse(body, nullptr, false);
    // Checks the shape only. An empty name passes, so what a name may be is for the caller to
    // decide.
    if (!rename.is_object() || !rename.contains("name") || !rename["name"].is_string()) {
        return false;
    }
    *name = rename["name"].get<std::string>();
    return true;
}

// *lease is written only on success; whether such a lease exists is not looked at here.
bool ParseLeaseBody(const std::string& body, std::string* lease) {
    const nlohmann::json hold = nlohmann::json::parse(body, nullptr, false);
    if (!hold.is_object() || !hold.contains("lease") || !hold["lease"].is_string()) {
        return false;
    }
    *lease = hold["lease"].get<std::string>();
    return true;
}

std::string LeaseJson(const std::string& lease, long milliseconds) {
    return nlohmann::json{{"lease", lease}, {"ms", milliseconds}}.dump();
}

std::string CancelJson(std::size_t cancelled) {
    return nlohmann::json{{"cancelled", cancelled}}.dump();
}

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

std::string CommandJson(const CommandResult& result, const std::string& lease) {
    // frames goes into each answer, so after a failure or a cancel the client still sees what was
    // sent.
    nlohmann::json answer{{"frames", result.frames}};
    if (!lease.empty()) {
        answer["lease"] = lease;
    }
    // Tested before ok, because a cancelled result has ok false as well and would otherwise be
    // reported as a failed line.
    if (!result.cancelled.empty()) {
        answer["cancelled"] = true;
        answer["error"] = result.cancelled;
    } else if (!result.ok) {
        answer["line"] = result.failedLine;
        answer["command"] = result.failedText;
        answer["error"] = result.failure;
    }
    return answer.dump();
}

std::string ScriptErrorJson(const std::vector<std::string>& errors) {
    // errors must not be empty, since front() is read. The first message is repeated as "error",
    // the member other failures use, and the empty frames array keeps the shape of CommandJson's
    // answer.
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

// Both members are checked before either is copied, so on false *user and *password stay as they
// were.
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
// body comes by value, so the type is added to a copy. It must be an object, as a string key on an
// array or a number throws.
std::string Typed(const char* type, nlohmann::json body) {
    body["type"] = type;
    return body.dump();
}
}  // namespace

std::string StateMessageJson(const ServiceState& state) { return Typed("state", state); }

// Parses CommandJson's own text again, so the socket's result and the HTTP answer share one set of
// members.
std::string ResultMessageJson(const CommandResult& result) {
    return Typed("result", nlohmann::json::parse(CommandJson(result, "")));
}

std::string ErrorMessageJson(const std::string& message) {
    return Typed("error", {{"message", message}});
}

// kind starts as kBad, so a branch that refuses the message only has to fill error.
ClientMessage ParseClientMessage(const std::string& text) {
    ClientMessage message;
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("type") || !parsed["type"].is_string()) {
        message.error = "a message is a JSON object with a \"type\"";
        return message;
    }
    const std::string type = parsed["type"].get<std::string>();
    // For frames and command the complete form is tested first; the second branch of the same type
    // is reached only when its member is missing or has the wrong type. {"type": "frames", "on":
    // 1} therefore ends in the message about "on", not in the one for unknown types.
    if (type == "hold") {
        message.kind = ClientMessage::Kind::kHold;
    } else if (type == "cancel") {
        message.kind = ClientMessage::Kind::kCancel;
    } else if (type == "frames" && parsed.contains("on") && parsed["on"].is_boolean()) {
        message.kind = ClientMessage::Kind::kFrames;
        message.on = parsed["on"].get<bool>();
    } else if (type == "frames") {
        message.error = "frames needs \"on\": true or false";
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
