#ifndef VV_LENSD_MQTT_DISCOVERY_H
#define VV_LENSD_MQTT_DISCOVERY_H

#include <string>
#include <utility>
#include <vector>

// Home Assistant's MQTT discovery for one camera: one retained config document per entity
// under <discovery prefix>/<component>/<camera id>/<object>/config, all naming one device.
struct DiscoveryDevice {
    std::string prefix;     // "homeassistant"
    std::string cameraId;   // [a-z0-9_-]
    std::string name;       // the device's name as Home Assistant shows it
    std::string baseTopic;  // "<prefix>/<camera id>"
    std::string pageUrl;    // the service's page, for configuration_url; empty: none known
    bool picture = false;   // a camera entity on <base>/picture
};

// (config topic, JSON document) for every entity: the grammar's settings as switches, selects
// and numbers, the ptz payloads and the white balance push as buttons, a button per preset,
// the sensors, and the camera where pictures are published.
std::vector<std::pair<std::string, std::string>> DiscoveryDocuments(const DiscoveryDevice& device,
                                                                    const std::vector<std::string>& presets);

#endif
