#ifndef VV_LENSD_MQTT_FRONT_H
#define VV_LENSD_MQTT_FRONT_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bus_worker.h"
#include "drive_leases.h"
#include "frame_slot.h"
#include "mqtt_discovery.h"
#include "mqtt_link.h"
#include "mqtt_topics.h"
#include "presets.h"
#include "service_state.h"

// What the MQTT front is told by the options.
struct MqttSettings {
    MqttBroker broker;               // no host: MQTT is off
    std::string prefix = "vezevizevovar";
    std::string cameraId;
    std::string discoveryPrefix = "homeassistant";  // empty: no discovery
    std::string deviceName;
    std::string pageUrl;
    std::chrono::milliseconds stateInterval{250};   // the least time between two state messages
    std::chrono::seconds sensorInterval{10};        // fps, clients and the whole state's figures
    std::chrono::seconds pictureInterval{0};        // 0: no pictures on <base>/picture
    // A broker adds its own delays, so MQTT's drives run longer on one payload than a page's.
    std::chrono::milliseconds driveLease{1000};
};

// The service as an MQTT device: the state, each control's state and the availability are
// published retained; messages on <control>/set, command and ptz become operator-language
// scripts run by the one bus worker, as HTTP's are; drives started here are held by the lease
// rule (the service's one keeper, for this front's own lease length), renewed by repeating the
// payload. Works on without a broker.
class MqttFront {
  public:
    MqttFront(MqttSettings settings, BusWorker& bus, DriveLeases& leases, Presets& presets,
              std::function<ServiceState()> state, FrameSlot& slot, bool verbose);
    ~MqttFront();
    MqttFront(const MqttFront&) = delete;
    MqttFront& operator=(const MqttFront&) = delete;

    bool Start(std::string* error);
    // Says "offline" and disconnects.
    void Stop();
    MqttStatus Status() const { return link_.Status(); }

  private:
    void OnConnected();
    void OnMessage(const std::string& topic, const std::string& payload);
    void Run(const MqttRequest& request, const std::string& subtopic);
    void Refuse(const std::string& subtopic, const std::string& why);
    // The tick's jobs: republishing after a (re)connection, the state when it changes, the
    // sensors and the picture at their intervals.
    void Tick();
    void PublishDiscovery(const std::vector<std::string>& presets);
    void PublishState(bool everything);
    void PublishPicture();
    std::string Topic(const std::string& below) const { return base_ + "/" + below; }

    const MqttSettings settings_;
    const std::string base_;
    BusWorker& bus_;
    DriveLeases& leases_;
    Presets& presets_;
    const std::function<ServiceState()> state_;
    FrameSlot& slot_;
    const bool verbose_;
    MqttLink link_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool republish_ = false;  // connected, or Home Assistant came online: everything again
    std::chrono::steady_clock::time_point republishAt_;
    DriveSpeeds speeds_;
    std::thread thread_;

    // The ticker's own, untouched by other threads.
    std::string lastState_;        // the state without its running figures, as last published
    std::vector<std::pair<std::string, std::string>> lastControls_;
    std::set<std::string> lastDiscovery_;  // config topics published, to remove those gone
    std::vector<std::string> lastPresets_;
    std::chrono::steady_clock::time_point lastStateAt_, lastSensorsAt_, lastPictureAt_;
    // A picture asked of the capture, answered on its thread, perhaps after the front stopped.
    struct PictureWait {
        std::mutex mutex;
        bool live = true;
        bool asked = true;
    };
    std::shared_ptr<PictureWait> picture_;
};

// The camera id made safe for topics and unique_ids: lower case, [a-z0-9_-], others as _.
std::string TopicSafe(const std::string& text);

#endif
