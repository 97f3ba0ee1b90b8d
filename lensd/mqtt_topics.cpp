/*
 * Translates MQTT messages into requests for the front, and the camera's told state into payloads
 * for its state topics. ReadRequest checks a payload's size and encoding, then goes by the
 * subtopic: a script passes through whole, ptz is looked up in a table of drives, and a topic
 * ending in /set goes to the grammar's setting of that id. Both directions share PayloadOf, so a
 * switch's state is published in the spelling that sets it.
 */
#include "mqtt_topics.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "control/words.h"

namespace {

using control::Setting;

// FOCUS_NEAR and FOCUS_FAR are the focus's wide and tele drives: wide brings the focus near.
const std::vector<PtzPayload> kPtz{
    {"ZOOM_IN", "zoom in", "Zoom in", 1, 0},
    {"ZOOM_OUT", "zoom out", "Zoom out", -1, 0},
    {"FOCUS_NEAR", "focus wide", "Focus near", 0, -1},
    {"FOCUS_FAR", "focus tele", "Focus far", 0, 1},
    {"STOP", "zoom stop\nfocus stop", "Stop", 0, 0},
};

// The JSON library checks UTF-8 where it writes a string; the broker's own check refuses line
// ends, which a script has.
bool IsUtf8(const std::string& text) {
    // dump() throws type_error on bytes that are not valid UTF-8; the text it makes is thrown
    // away.
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

MqttRequest Refuse(std::string why) {
    MqttRequest request;
    request.why = std::move(why);
    return request;
}

MqttRequest Script(std::string script) {
    MqttRequest request;
    request.kind = MqttRequest::Kind::kScript;
    request.script = std::move(script);
    return request;
}

const Setting* FindSetting(const std::string& id) {
    const auto& settings = control::Settings();
    const auto found = std::find_if(settings.begin(), settings.end(), [&](const Setting& s) { return id == s.id; });
    return found == settings.end() ? nullptr : &*found;
}

// The line must hold "{}": without it, find gives npos and replace throws std::out_of_range. Only
// the first one is filled.
std::string Fill(std::string line, const std::string& value) {
    return line.replace(line.find("{}"), 2, value);
}

std::string Joined(const std::vector<std::string>& words, const char* between) {
    std::string text;
    for (const std::string& w : words) {
        text += (text.empty() ? "" : between) + w;
    }
    return text;
}

// The value on <setting>/set as the setting's line takes it.
MqttRequest ReadSet(const Setting& setting, const std::string& payload) {
    const std::string name = setting.id;
    switch (setting.kind) {
        case Setting::Kind::kSwitch:
            for (const std::string& word : setting.words) {
                // Comparing through PayloadOf takes "ON" from the message but puts the grammar's
                // own word "on" into the line. Case counts: the payload "on" is refused.
                if (payload == PayloadOf(setting, word)) {
                    return Script(Fill(setting.line, word));
                }
            }
            return Refuse(name + " takes ON or OFF, not '" + payload + "'");
        case Setting::Kind::kChoice:
            if (std::find(setting.words.begin(), setting.words.end(), payload) == setting.words.end()) {
                return Refuse(name + " takes " + Joined(setting.words, ", ") + ", not '" + payload + "'");
            }
            return Script(Fill(setting.line, payload));
        case Setting::Kind::kNumber:
            break;
    }
    // Six digits at most keep the value at 999999 or less, so the stoul below can neither throw
    // nor overflow an unsigned. Signs, spaces and decimals are refused, leading zeros are not.
    if (payload.empty() || payload.size() > 6 || payload.find_first_not_of("0123456789") != std::string::npos) {
        return Refuse(name + " takes a whole number from " + control::Span({"", setting.low, setting.high}) +
                      ", not '" + payload + "'");
    }
    if (!setting.line.empty()) {
        return Script(Fill(setting.line, payload));  // the parser checks the range
    }
    // A drive's speed, kept for the drives to come.
    const unsigned value = static_cast<unsigned>(std::stoul(payload));
    if (value < setting.low || value > setting.high) {
        return Refuse(name + ": " + payload + " is out of range; the speed is " +
                      control::Span({"", setting.low, setting.high}));
    }
    MqttRequest request;
    request.kind = MqttRequest::Kind::kSpeed;
    // Any setting without a line that is not zoom_speed is taken as the focus speed; a further one
    // of that sort would need its own case here and in ControlStates.
    request.zoomSpeed = name == "zoom_speed";
    request.speed = value;
    return request;
}

MqttRequest ReadPtz(const std::string& payload, const DriveSpeeds& speeds) {
    // What follows "preset_" is passed on unchecked, even if empty: "preset_door" asks for the
    // preset "door".
    if (payload.rfind(kPresetPayload, 0) == 0) {
        MqttRequest request;
        request.kind = MqttRequest::Kind::kRecall;
        request.preset = payload.substr(std::char_traits<char>::length(kPresetPayload));
        return request;
    }
    for (const PtzPayload& ptz : kPtz) {
        if (payload != ptz.payload) {
            continue;
        }
        std::string line = ptz.line;
        const std::optional<unsigned>& speed = ptz.zoomDrive != 0 ? speeds.zoom : speeds.focus;
        // STOP has both drives at 0 and gets no speed, although the line above picks the focus
        // speed for it. ZOOM_IN with a chosen zoom speed of 3 runs "zoom in --speed 3".
        if ((ptz.zoomDrive != 0 || ptz.focusDrive != 0) && speed) {
            line += " --speed " + std::to_string(*speed);
        }
        MqttRequest request = Script(line);
        request.zoomDrive = ptz.zoomDrive;
        request.focusDrive = ptz.focusDrive;
        return request;
    }
    return Refuse("ptz takes ZOOM_IN, ZOOM_OUT, FOCUS_NEAR, FOCUS_FAR, STOP or preset_NAME, not '" + payload + "'");
}

}  // namespace

const std::vector<PtzPayload>& PtzPayloads() { return kPtz; }

std::string PayloadOf(const Setting& setting, const std::string& word) {
    if (setting.kind == Setting::Kind::kSwitch) {
        return word == "on" ? "ON" : "OFF";
    }
    return word;
}

MqttRequest ReadRequest(const std::string& subtopic, const std::string& payload, const DriveSpeeds& speeds) {
    const bool script = subtopic == "command";
    // Size and encoding are checked before any branch, so a refusal further down that quotes the
    // payload quotes at most 64 bytes of valid UTF-8.
    if (payload.size() > (script ? kMqttScriptLimit : kMqttValueLimit)) {
        return Refuse(subtopic + ": the payload has " + std::to_string(payload.size()) + " bytes; at most " +
                      std::to_string(script ? kMqttScriptLimit : kMqttValueLimit) + " are taken");
    }
    if (!IsUtf8(payload)) {
        return Refuse(subtopic + ": the payload is not UTF-8 text");
    }
    if (script) {
        return Script(payload);
    }
    if (subtopic == "ptz") {
        return ReadPtz(payload, speeds);
    }
    const std::string kSet = "/set";
    // Asking for more than the suffix rules out an empty id: "mirror/set" gives "mirror", while a
    // bare "/set" falls through and is ignored.
    if (subtopic.size() > kSet.size() && subtopic.compare(subtopic.size() - kSet.size(), kSet.size(), kSet) == 0) {
        const std::string id = subtopic.substr(0, subtopic.size() - kSet.size());
        const Setting* setting = FindSetting(id);
        if (setting == nullptr) {
            return Refuse("no control named '" + id + "'");
        }
        return ReadSet(*setting, payload);
    }
    MqttRequest ignored;
    ignored.kind = MqttRequest::Kind::kIgnore;
    return ignored;
}

std::vector<std::pair<std::string, std::string>> ControlStates(const control::ToldState& told,
                                                               const DriveSpeeds& speeds) {
    std::vector<std::pair<std::string, std::string>> states;
    for (const Setting& setting : control::Settings()) {
        std::optional<std::string> word = setting.told(told);
        // A drive's speed is the one MQTT's drives go at, once chosen here.
        const std::string id = setting.id;
        const std::optional<unsigned>& chosen = id == "zoom_speed" ? speeds.zoom : speeds.focus;
        // The reference above points to the focus speed for every id but zoom_speed, so it counts
        // only where the line is empty, which marks a drive's speed. A speed chosen here replaces
        // the told one.
        if (setting.line.empty() && chosen) {
            word = std::to_string(*chosen);
        }
        if (word) {
            states.emplace_back(id + "/state", PayloadOf(setting, *word));
        }
    }
    return states;
}
