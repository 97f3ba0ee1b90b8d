#ifndef VV_LENSD_MQTT_OPTIONS_H
#define VV_LENSD_MQTT_OPTIONS_H

#include <boost/program_options/options_description.hpp>
#include <string>

struct MqttSettings;

// The mqtt-* options as given; MakeMqttSettings turns them into what the front runs with.
struct MqttOptions {
    std::string host;  // none: MQTT is off
    int port = 0;      // 0: 1883, or 8883 with TLS
    std::string user;
    std::string password;
    std::string passwordFile;
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    std::string clientId;
    std::string prefix = "vezevizevovar";
    std::string cameraId;
    std::string name;
    std::string discoveryPrefix = "homeassistant";
    std::string pageUrl;
    int keepalive = 30;
    int reconnectMax = 30;
    int stateIntervalMs = 250;
    int sensorInterval = 10;
    int pictureInterval = 0;
    int driveLeaseMs = 1000;
};

void AddMqttOptions(boost::program_options::options_description& settings, MqttOptions* options);

// The settings for a service on this video device and port; false with *error for options
// that cannot work (a password file that cannot be read, a bad prefix).
bool MakeMqttSettings(const MqttOptions& options, const std::string& device, int httpPort, bool https,
                      MqttSettings* settings, std::string* error);

#endif
