#include "mqtt_front.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>

#include "api_json.h"
#include "request_handler.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often the state is compared with the last one published.
constexpr auto kTick = std::chrono::milliseconds(50);
// Home Assistant asks for a small random delay before the configs after its birth message,
// so that a hundred devices do not answer at once.
constexpr int kMostBirthDelayMs = 1000;
// Drives started over MQTT are held under this one holder: the broker is one client.
constexpr const char* kHolder = "mqtt";

std::string Unquoted(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

std::string TopicSafe(const std::string& text) {
    std::string safe;
    for (const char c : text) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool keep = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '-';
        safe += keep ? lower : '_';
    }
    return safe;
}

MqttFront::MqttFront(MqttSettings settings, BusWorker& bus, DriveLeases& leases, Presets& presets,
                     std::function<ServiceState()> state, FrameSlot& slot, bool verbose)
    : settings_(std::move(settings)),
      base_(settings_.prefix + "/" + settings_.cameraId),
      bus_(bus),
      leases_(leases),
      presets_(presets),
      state_(std::move(state)),
      slot_(slot),
      verbose_(verbose),
      link_(
          [this] {
              MqttBroker broker = settings_.broker;
              broker.willTopic = Topic("availability");
              return broker;
          }(),
          {[this] { OnConnected(); },
           [this](const std::string& topic, const std::string& payload) { OnMessage(topic, payload); }}) {}

MqttFront::~MqttFront() { Stop(); }

bool MqttFront::Start(std::string* error) {
    if (!link_.Start(error)) {
        return false;
    }
    thread_ = std::thread([this] { Tick(); });
    return true;
}

void MqttFront::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    link_.Stop("offline");
}

void MqttFront::OnConnected() {
    // A clean session: the subscriptions are made again on every connection.
    for (const char* below : {"+/set", "command", "ptz"}) {
        link_.Subscribe(Topic(below));
    }
    if (!settings_.discoveryPrefix.empty()) {
        link_.Subscribe(settings_.discoveryPrefix + "/status");
    }
    link_.Publish(Topic("availability"), "online", true);
    std::lock_guard<std::mutex> lock(mutex_);
    republish_ = true;
    republishAt_ = Clock::now();
}

void MqttFront::OnMessage(const std::string& topic, const std::string& payload) {
    if (!settings_.discoveryPrefix.empty() && topic == settings_.discoveryPrefix + "/status") {
        if (payload == "online") {
            static thread_local std::minstd_rand random{std::random_device{}()};
            std::lock_guard<std::mutex> lock(mutex_);
            republish_ = true;
            republishAt_ = Clock::now() + std::chrono::milliseconds(random() % kMostBirthDelayMs);
        }
        return;
    }
    if (topic.rfind(base_ + "/", 0) != 0) {
        return;
    }
    const std::string subtopic = topic.substr(base_.size() + 1);
    DriveSpeeds speeds;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        speeds = speeds_;
    }
    Run(ReadRequest(subtopic, payload, speeds), subtopic);
}

void MqttFront::Run(const MqttRequest& request, const std::string& subtopic) {
    std::string script = request.script;
    switch (request.kind) {
        case MqttRequest::Kind::kIgnore:
            return;
        case MqttRequest::Kind::kRefused:
            return Refuse(subtopic, request.why);
        case MqttRequest::Kind::kSpeed: {
            std::lock_guard<std::mutex> lock(mutex_);
            (request.zoomSpeed ? speeds_.zoom : speeds_.focus) = request.speed;
            return;  // its state goes out on the next tick
        }
        case MqttRequest::Kind::kRecall: {
            const auto lines = Presets::ValidName(request.preset) ? presets_.Recall(request.preset) : std::nullopt;
            if (!lines) {
                return Refuse(subtopic, "no preset named '" + request.preset + "'");
            }
            script.clear();
            for (const std::string& line : *lines) {
                script += line + "\n";
            }
            break;
        }
        case MqttRequest::Kind::kScript:
            break;
    }
    // The same drive again, still running under this front's lease: the repeat renews it.
    if (request.zoomDrive != 0 || request.focusDrive != 0) {
        const control::ToldState told = bus_.Told();
        const bool running = (request.zoomDrive == 0 || told.zoomDrive == request.zoomDrive) &&
                             (request.focusDrive == 0 || told.focusDrive == request.focusDrive);
        if (running && leases_.Renew(kHolder)) {
            return;
        }
    }
    CheckedScript checked = CheckScript(script);
    if (!checked.parserErrors.empty() || !checked.refusal.empty()) {
        std::string why = checked.parserErrors.empty() ? checked.refusal : checked.parserErrors.front();
        // A set's one line needs no script's name and line number before the parser's words.
        const std::string named = "command:1: ";
        if (subtopic != "command" && why.rfind(named, 0) == 0) {
            why.erase(0, named.size());
        }
        return Refuse(subtopic, why);
    }
    bus_.Submit(std::move(checked.lines), "", [this, subtopic](CommandResult result) {
        if (verbose_) {
            for (const control::SentFrame& frame : result.frames) {
                std::fprintf(stderr, "lensd: MQTT %s sent %s  %s\n", subtopic.c_str(), frame.hex.c_str(),
                             frame.words.c_str());
            }
        }
        leases_.Take(kHolder, result, settings_.driveLease);
        if (!result.ok) {
            Refuse(subtopic, "line " + std::to_string(result.failedLine) + ", " + result.failedText + ": " +
                                 (result.failure.empty() ? result.cancelled : result.failure));
        }
    });
}

void MqttFront::Refuse(const std::string& subtopic, const std::string& why) {
    link_.Publish(Topic("error"), nlohmann::json{{"topic", Topic(subtopic)}, {"error", why}}.dump(), false);
    if (verbose_) {
        std::fprintf(stderr, "lensd: MQTT %s refused: %s\n", subtopic.c_str(), why.c_str());
    }
}

void MqttFront::Tick() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, kTick, [this] { return stopping_; })) {
        const Clock::time_point now = Clock::now();
        const bool everything = republish_ && now >= republishAt_;
        republish_ = republish_ && !everything;
        lock.unlock();
        std::vector<std::string> presets;
        for (const Preset& preset : presets_.List()) {
            presets.push_back(preset.name);
        }
        if (everything || presets != lastPresets_) {
            PublishDiscovery(presets);
        }
        PublishState(everything);
        if (settings_.pictureInterval.count() > 0 && now - lastPictureAt_ >= settings_.pictureInterval) {
            lastPictureAt_ = now;
            PublishPicture();
        }
        lock.lock();
    }
    // A picture still awaited finds the front gone.
    if (picture_) {
        std::lock_guard<std::mutex> pictureLock(picture_->mutex);
        picture_->live = false;
    }
}

void MqttFront::PublishDiscovery(const std::vector<std::string>& presets) {
    lastPresets_ = presets;
    if (settings_.discoveryPrefix.empty()) {
        return;
    }
    const DiscoveryDevice device{settings_.discoveryPrefix, settings_.cameraId,   settings_.deviceName,
                                 base_,                     settings_.pageUrl,    settings_.pictureInterval.count() > 0};
    std::set<std::string> published;
    for (const auto& [topic, document] : DiscoveryDocuments(device, presets)) {
        link_.Publish(topic, document, true);
        published.insert(topic);
    }
    // A preset deleted or renamed takes its button with it: an empty retained config removes it.
    for (const std::string& topic : lastDiscovery_) {
        if (published.count(topic) == 0) {
            link_.Publish(topic, "", true);
        }
    }
    lastDiscovery_ = std::move(published);
}

void MqttFront::PublishState(bool everything) {
    const Clock::time_point now = Clock::now();
    const ServiceState state = state_();
    nlohmann::json json = nlohmann::json::parse(ToJson(state));
    json["mqtt"] = {{"state", "connected"}, {"detail", link_.Status().detail}};
    // The running figures go out at the sensors' interval, not with every change.
    nlohmann::json steady = json;
    for (const char* figure : {"fps", "framesDropped", "framesServed"}) {
        steady["capture"].erase(figure);
    }
    steady.erase("clients");
    const bool sensors = everything || now - lastSensorsAt_ >= settings_.sensorInterval;
    const std::string steadyText = steady.dump();
    const bool changed = steadyText != lastState_ && now - lastStateAt_ >= settings_.stateInterval;
    if (everything || sensors || changed) {
        link_.Publish(Topic("state"), json.dump(), true);
        lastState_ = steadyText;
        lastStateAt_ = now;
    }
    if (sensors) {
        lastSensorsAt_ = now;
        link_.Publish(Topic("fps/state"), Unquoted(json["capture"]["fps"]), true);
        link_.Publish(Topic("clients/state"), Unquoted(json["clients"]), true);
        link_.Publish(Topic("capture/state"), Unquoted(json["capture"]["state"]), true);
    }
    DriveSpeeds speeds;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        speeds = speeds_;
    }
    const auto controls = ControlStates(state.told, speeds);
    for (const auto& control : controls) {
        if (everything || std::find(lastControls_.begin(), lastControls_.end(), control) == lastControls_.end()) {
            link_.Publish(Topic(control.first), control.second, true);
        }
    }
    lastControls_ = controls;
}

void MqttFront::PublishPicture() {
    if (picture_) {
        std::lock_guard<std::mutex> lock(picture_->mutex);
        if (picture_->asked) {
            return;  // the last one has not come yet
        }
    }
    // A watch makes the capture encode; it ends with the frame that answers it.
    auto watch = std::make_shared<FrameSlot::Watch>(slot_);
    picture_ = std::make_shared<PictureWait>();
    const FramePtr newest = slot_.Newest();
    slot_.WhenNewer(newest ? newest->number : 0, [this, wait = picture_, watch](FramePtr frame) mutable {
        std::lock_guard<std::mutex> lock(wait->mutex);
        if (wait->live) {
            link_.Publish(Topic("picture"), std::string(frame->jpeg.begin(), frame->jpeg.end()), false);
        }
        wait->asked = false;
        watch.reset();
    });
}
