#ifndef VV_LENSD_MQTT_LINK_H
#define VV_LENSD_MQTT_LINK_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct mosquitto;

// Where and how to reach the broker.
struct MqttBroker {
    std::string host;
    int port = 1883;
    std::string user;      // none: connect without credentials
    std::string password;  // never logged
    std::string caFile;    // set: TLS, the broker's certificate checked against this CA
    std::string certFile;  // a client certificate, where the broker asks for one
    std::string keyFile;
    std::string clientId;
    int keepaliveSeconds = 30;
    int reconnectMaxSeconds = 30;  // the longest wait between attempts
    std::string willTopic;         // "offline" is left here, retained, when the service dies
};

// What the link reports about itself, for the log and the state.
struct MqttStatus {
    std::string state = "disabled";  // disabled, disconnected, connected
    std::string detail;              // why not connected, or where connected to
};

// One connection to the broker, kept on a thread of its own: it connects, and after a failure
// or a lost connection tries again after 1 s, doubling to reconnectMaxSeconds. Each change is
// logged once. libmosquitto's own loop is driven here rather than by its threaded loop, so that
// every failed attempt is seen with its reason (the threaded loop retries silently).
class MqttLink {
  public:
    struct Handlers {
        // On each connection, on the link's thread: subscribe and publish what is retained.
        std::function<void()> connected;
        // Every message on a subscribed topic, on the link's thread.
        std::function<void(const std::string& topic, const std::string& payload)> message;
    };

    MqttLink(MqttBroker broker, Handlers handlers);
    ~MqttLink();
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // False with *error for what will never work (an unreadable CA file); a broker that does
    // not answer is no error, the link keeps trying.
    bool Start(std::string* error);
    // Leaves lastWords (e.g. "offline") retained on the will topic, then disconnects.
    void Stop(const std::string& lastWords);

    // Quietly dropped while not connected: a new connection republishes what matters.
    void Publish(const std::string& topic, const std::string& payload, bool retain);
    void Subscribe(const std::string& topic);
    MqttStatus Status() const;

  private:
    void Run();
    // Connects and serves the connection until it fails or the link stops; false if it never
    // connected.
    bool Session(bool first);
    void SetStatus(const std::string& state, const std::string& detail);
    std::string Failure(int code);
    // Waits, and says whether the link is still to run.
    bool Pause(int seconds);

    const MqttBroker broker_;
    const Handlers handlers_;
    struct mosquitto* client_ = nullptr;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    MqttStatus status_;
    bool refused_ = false;      // this attempt's CONNACK said no (the link's thread only)
    std::string libraryError_;  // the library's last error line (TLS's reason is only there)
};

#endif
