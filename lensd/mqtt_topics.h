#ifndef VV_LENSD_MQTT_TOPICS_H
#define VV_LENSD_MQTT_TOPICS_H

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "control/grammar.h"
#include "control/told_state.h"

// The camera's topics under <prefix>/<camera id>/, and what a message on one asks for: every
// control is one of the grammar's settings, so its topic, its payloads and its line come from
// there. Nothing here sends anything: the front runs what a request names through the bus.

// The longest payloads taken: a script on "command", a value or word on the others.
constexpr std::size_t kMqttScriptLimit = 16 * 1024;
constexpr std::size_t kMqttValueLimit = 64;

// The speeds the front's drives go at, once chosen on zoom_speed/set or focus_speed/set.
struct DriveSpeeds {
    std::optional<unsigned> zoom;
    std::optional<unsigned> focus;
};

struct MqttRequest {
    enum class Kind {
        kRefused,  // why says what is wrong; nothing is sent
        kScript,   // run the script (operator-language lines)
        kRecall,   // recall the preset named
        kSpeed,    // choose a drive's speed; nothing is sent until a drive
        kIgnore,   // a topic the service publishes itself
    };
    Kind kind = Kind::kRefused;
    std::string why;
    std::string script;
    // The drive a kScript starts (+1 in or far, -1 out or near), which a repeat renews.
    int zoomDrive = 0;
    int focusDrive = 0;
    std::string preset;
    bool zoomSpeed = false;  // kSpeed: which drive's speed
    unsigned speed = 0;
};

// What a message asks for; subtopic is the topic below the camera's ("mirror/set", "ptz").
MqttRequest ReadRequest(const std::string& subtopic, const std::string& payload, const DriveSpeeds& speeds);

// Each control's state as its state topic carries it ("mirror/state", "ON"); unknown ones are
// left out.
std::vector<std::pair<std::string, std::string>> ControlStates(const control::ToldState& told,
                                                               const DriveSpeeds& speeds);

// A setting's payload for a word of the operator language: ON/OFF for a switch's on/off.
std::string PayloadOf(const control::Setting& setting, const std::string& word);

// The ptz payloads: each the operator-language line it runs.
struct PtzPayload {
    const char* payload;  // "ZOOM_IN"
    const char* line;     // "zoom in"
    const char* label;    // the button's name
    int zoomDrive;
    int focusDrive;
};
const std::vector<PtzPayload>& PtzPayloads();
constexpr const char* kPresetPayload = "preset_";

#endif
