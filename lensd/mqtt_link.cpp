#include "mqtt_link.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

// How long one turn of the network loop waits for traffic: also how soon Stop is seen.
constexpr int kLoopMilliseconds = 100;
constexpr int kQos = 1;

MqttLink* Of(void* object) { return static_cast<MqttLink*>(object); }

}  // namespace

MqttLink::MqttLink(MqttBroker broker, Handlers handlers)
    : broker_(std::move(broker)), handlers_(std::move(handlers)) {}

MqttLink::~MqttLink() { Stop("offline"); }

bool MqttLink::Start(std::string* error) {
    for (const std::string* file : {&broker_.caFile, &broker_.certFile, &broker_.keyFile}) {
        if (!file->empty() && !std::ifstream(*file)) {
            *error = "MQTT: cannot read " + *file;
            return false;
        }
    }
    mosquitto_lib_init();
    client_ = mosquitto_new(broker_.clientId.c_str(), true, this);
    if (client_ == nullptr) {
        *error = "MQTT: cannot make a client: " + std::string(std::strerror(errno));
        return false;
    }
    mosquitto_threaded_set(client_, true);
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_will_set(client_, broker_.willTopic.c_str(), 7, "offline", kQos, true);
    if (!broker_.user.empty()) {
        mosquitto_username_pw_set(client_, broker_.user.c_str(), broker_.password.c_str());
    }
    if (!broker_.caFile.empty()) {
        const int rc = mosquitto_tls_set(client_, broker_.caFile.c_str(), nullptr,
                                         broker_.certFile.empty() ? nullptr : broker_.certFile.c_str(),
                                         broker_.keyFile.empty() ? nullptr : broker_.keyFile.c_str(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = "MQTT: the TLS files are refused: " + std::string(mosquitto_strerror(rc));
            return false;
        }
    }
    mosquitto_connect_callback_set(client_, [](struct mosquitto*, void* self, int rc) {
        MqttLink& link = *Of(self);
        if (rc != 0) {
            // The broker answers, but refuses: the loop sees the connection close and waits.
            link.refused_ = true;
            link.SetStatus("disconnected", std::string("the broker refused: ") + mosquitto_connack_string(rc));
            return;
        }
        link.SetStatus("connected", link.broker_.host + ":" + std::to_string(link.broker_.port) + " as " +
                                        link.broker_.clientId);
        link.handlers_.connected();
    });
    mosquitto_message_callback_set(client_, [](struct mosquitto*, void* self, const mosquitto_message* m) {
        const char* bytes = static_cast<const char*>(m->payload);
        Of(self)->handlers_.message(m->topic, std::string(bytes, bytes + m->payloadlen));
    });
    mosquitto_log_callback_set(client_, [](struct mosquitto*, void* self, int level, const char* line) {
        if (level == MOSQ_LOG_ERR) {
            std::lock_guard<std::mutex> lock(Of(self)->mutex_);
            Of(self)->libraryError_ = line;
        }
    });
    SetStatus("disconnected", "connecting to " + broker_.host + ":" + std::to_string(broker_.port));
    thread_ = std::thread([this] { Run(); });
    return true;
}

void MqttLink::Stop(const std::string& lastWords) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
        // A clean disconnect discards the will, so the service says it itself.
        if (client_ != nullptr && status_.state == "connected") {
            mosquitto_publish(client_, nullptr, broker_.willTopic.c_str(), static_cast<int>(lastWords.size()),
                              lastWords.data(), kQos, true);
        }
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    if (client_ != nullptr) {
        mosquitto_destroy(client_);
        client_ = nullptr;
        mosquitto_lib_cleanup();
    }
}

void MqttLink::Publish(const std::string& topic, const std::string& payload, bool retain) {
    if (client_ != nullptr) {
        mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                          kQos, retain);
    }
}

void MqttLink::Subscribe(const std::string& topic) {
    mosquitto_subscribe(client_, nullptr, topic.c_str(), kQos);
}

MqttStatus MqttLink::Status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

void MqttLink::Run() {
    int wait = 1;
    bool first = true;
    while (true) {
        if (Session(first)) {
            wait = 1;
        }
        first = false;
        if (!Pause(wait)) {
            break;
        }
        wait = std::min(wait * 2, std::max(1, broker_.reconnectMaxSeconds));
    }
    mosquitto_disconnect(client_);
    // Sends what Stop published and the DISCONNECT before the socket goes.
    for (int i = 0; i < 5 && mosquitto_loop(client_, 20, 1) == MOSQ_ERR_SUCCESS; ++i) {
    }
}

bool MqttLink::Session(bool first) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        libraryError_.clear();
    }
    refused_ = false;
    int rc = first ? mosquitto_connect(client_, broker_.host.c_str(), broker_.port, broker_.keepaliveSeconds)
                   : mosquitto_reconnect(client_);
    bool connected = false;
    while (rc == MOSQ_ERR_SUCCESS) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            connected = connected || status_.state == "connected";
            if (stopping_) {
                return connected;
            }
        }
        rc = mosquitto_loop(client_, kLoopMilliseconds, 1);
    }
    if (!refused_) {
        SetStatus("disconnected", (connected ? "lost the broker: " : "cannot reach the broker: ") + Failure(rc));
    }
    return connected;
}

std::string MqttLink::Failure(int code) {
    std::string why = code == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(code);
    std::lock_guard<std::mutex> lock(mutex_);
    if (code == MOSQ_ERR_TLS) {
        why = "TLS failed (" + (libraryError_.empty() ? why : libraryError_) + "); check mqtt-ca-file " +
              broker_.caFile + " against the broker's certificate";
    }
    return why + " (" + broker_.host + ":" + std::to_string(broker_.port) + ")";
}

bool MqttLink::Pause(int seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::seconds(seconds), [this] { return stopping_; });
}

void MqttLink::SetStatus(const std::string& state, const std::string& detail) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (status_.state == state && status_.detail == detail) {
            return;
        }
        status_ = {state, detail};
    }
    if (state == "connected") {
        std::fprintf(stderr, "lensd: MQTT connected to %s\n", detail.c_str());
    } else {
        std::fprintf(stderr, "lensd: MQTT not connected: %s\n", detail.c_str());
    }
}
