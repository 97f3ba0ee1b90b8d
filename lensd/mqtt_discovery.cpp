#include "mqtt_discovery.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "control/grammar.h"
#include "mqtt_topics.h"

namespace {

using nlohmann::json;
using control::Setting;

class Documents {
  public:
    explicit Documents(const DiscoveryDevice& device) : device_(device) {
        deviceBlock_ = {{"identifiers", {"vezevizevovar_" + device.cameraId}},
                        {"name", device.name},
                        {"model", "Zoom camera module"},
                        {"sw_version", VV_VERSION}};
        if (!device.pageUrl.empty()) {
            deviceBlock_["configuration_url"] = device.pageUrl;
        }
    }

    // One entity: the keys every one carries, then its own.
    void Add(const char* component, const std::string& object, const std::string& name, json own) {
        json document{{"name", name},
                      {"unique_id", device_.cameraId + "_" + object},
                      {"availability_topic", device_.baseTopic + "/availability"},
                      {"device", deviceBlock_},
                      {"origin", {{"name", "lensd"}, {"sw_version", VV_VERSION}}}};
        document.update(own);
        documents_.emplace_back(device_.prefix + "/" + component + "/" + device_.cameraId + "/" + object + "/config",
                                document.dump());
    }

    std::string Topic(const std::string& below) const { return device_.baseTopic + "/" + below; }

    std::vector<std::pair<std::string, std::string>> Take() { return std::move(documents_); }

  private:
    const DiscoveryDevice& device_;
    json deviceBlock_;
    std::vector<std::pair<std::string, std::string>> documents_;
};

void AddSetting(Documents& documents, const Setting& setting) {
    const std::string id = setting.id;
    json own{{"command_topic", documents.Topic(id + "/set")}, {"state_topic", documents.Topic(id + "/state")}};
    switch (setting.kind) {
        case Setting::Kind::kSwitch:
            own["payload_on"] = PayloadOf(setting, "on");
            own["payload_off"] = PayloadOf(setting, "off");
            return documents.Add("switch", id, setting.label, own);
        case Setting::Kind::kChoice:
            own["options"] = setting.words;
            own["entity_category"] = "config";
            return documents.Add("select", id, setting.label, own);
        case Setting::Kind::kNumber:
            own["min"] = setting.low;
            own["max"] = setting.high;
            own["step"] = 1;
            own["mode"] = setting.high - setting.low > 255 ? "box" : "slider";
            return documents.Add("number", id, setting.label, own);
    }
}

// "ZOOM_IN" -> "zoom_in"
std::string ObjectOf(std::string payload) {
    std::transform(payload.begin(), payload.end(), payload.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return payload;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> DiscoveryDocuments(const DiscoveryDevice& device,
                                                                    const std::vector<std::string>& presets) {
    Documents documents(device);
    for (const Setting& setting : control::Settings()) {
        AddSetting(documents, setting);
    }
    // A drive button drives for one lease; a client that holds it repeats the payload.
    for (const PtzPayload& ptz : PtzPayloads()) {
        documents.Add("button", ObjectOf(ptz.payload), ptz.label,
                      {{"command_topic", documents.Topic("ptz")}, {"payload_press", ptz.payload}});
    }
    documents.Add("button", "white_balance_push", "White balance push",
                  {{"command_topic", documents.Topic("command")}, {"payload_press", "wb push"}});
    for (const std::string& preset : presets) {
        documents.Add("button", "preset_" + preset, "Preset " + preset,
                      {{"command_topic", documents.Topic("ptz")}, {"payload_press", kPresetPayload + preset}});
    }
    documents.Add("sensor", "fps", "Frame rate",
                  {{"state_topic", documents.Topic("fps/state")},
                   {"unit_of_measurement", "fps"},
                   {"state_class", "measurement"},
                   {"icon", "mdi:camera-timer"}});
    documents.Add("sensor", "clients", "Picture clients",
                  {{"state_topic", documents.Topic("clients/state")},
                   {"state_class", "measurement"},
                   {"icon", "mdi:account-eye"}});
    documents.Add("sensor", "capture", "Capture",
                  {{"state_topic", documents.Topic("capture/state")},
                   {"entity_category", "diagnostic"},
                   {"icon", "mdi:video"}});
    if (device.picture) {
        documents.Add("camera", "picture", "Picture", {{"topic", documents.Topic("picture")}});
    }
    return documents.Take();
}
