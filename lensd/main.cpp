// lensd: the camera service. Serves the camera's picture and the module's controls over HTTP,
// on the loopback only until it is given an address and users to let in.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "bus_worker.h"
#include "camera/i2c_transport.h"
#include "capture.h"
#include "drive_leases.h"
#include "frame_slot.h"
#include "http_server.h"
#include "mqtt_front.h"
#include "options.h"
#include "presets.h"
#include "request_handler.h"
#include "users.h"
#include "web_guard.h"

namespace {

bool IsLoopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1" || address == "localhost";
}

int PrintHash() {
    std::string password;
    std::getline(std::cin, password);
    const std::string hash = HashPassword(password);
    if (hash.empty() || password.empty()) {
        std::fprintf(stderr, "lensd: no password read, or the crypt library refused it\n");
        return 1;
    }
    std::printf("%s\n", hash.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // 1. Options, from the command line and the config file.
    Options options;
    switch (ParseOptions(argc, argv, &options)) {
        case ParseOutcome::kExitOk:
            return 0;
        case ParseOutcome::kExitUsage:
            return 1;
        case ParseOutcome::kRun:
            break;
    }
    if (options.hashPassword) {
        return PrintHash();
    }

    // 2. Users; beyond the loopback nobody gets in without credentials, so none means no start.
    Users users;
    std::string error;
    if (!users.Load(options.usersFile, &error)) {
        std::fprintf(stderr, "lensd: %s\n", error.c_str());
        return 1;
    }
    if (!IsLoopback(options.listen) && users.empty()) {
        std::fprintf(stderr,
                     "lensd: refusing to listen on %s: it needs users to let in, and %s has none "
                     "(see lensd --hash-password)\n",
                     options.listen.c_str(), options.usersFile.c_str());
        return 1;
    }

    // 3. What the service keeps: a presets file it cannot read stops it, rather than being
    // overwritten by the next save.
    Presets presets(options.stateDir);
    if (!presets.Load(&error)) {
        std::fprintf(stderr, "lensd: %s\n", error.c_str());
        return 1;
    }

    // 4. The capture, which encodes only while someone watches.
    FrameSlot slot;
    Capture capture(options.device, options.width, options.height, options.rate, options.quality, slot);
    capture.Start();

    // 5. Serve until told to stop. The camera link's bus and address are set before the bus
    // thread's first transfer.
    busDevicePath = options.busDevice.c_str();
    deviceAddress = options.busAddress;
    BusWorker bus;
    DriveLeases leases(bus);
    Sessions sessions;
    LoginThrottle throttle;
    const WebGuard guard(options.listen, options.allowHosts, options.allowOrigins);
    std::unique_ptr<MqttFront> mqtt;  // made below, where the config names a broker
    const auto readState = [&] {
        ServiceState state;
        state.capture = capture.Status();
        state.clients = slot.Watchers();
        state.told = bus.Told();
        const std::vector<Preset> list = presets.List();
        for (std::size_t i = 0; i < list.size(); ++i) {
            state.presets.push_back({list[i].name, i + 1});
        }
        if (mqtt) {
            state.mqtt = mqtt->Status();
        }
        return state;
    };
    ServiceContext service{users,
                           sessions,
                           bus,
                           leases,
                           presets,
                           throttle,
                           guard,
                           readState,
                           !users.empty(),
                           options.verbose};

    // 6. MQTT where the config names a broker: one more front on the same bus and presets;
    // the service works on while the broker is away.
    MqttSettings mqttSettings;
    if (!MakeMqttSettings(options.mqtt, options.device, options.port, !options.tlsCertificate.empty(),
                          &mqttSettings, &error)) {
        std::fprintf(stderr, "lensd: %s\n", error.c_str());
        return 1;
    }
    if (!mqttSettings.broker.host.empty()) {
        mqtt = std::make_unique<MqttFront>(mqttSettings, bus, leases, presets, readState, slot, options.verbose);
        if (!mqtt->Start(&error)) {
            std::fprintf(stderr, "lensd: %s\n", error.c_str());
            return 1;
        }
    }
    if (!Serve(options.listen, options.port, TlsFiles{options.tlsCertificate, options.tlsKey}, service, slot, [&] { capture.Stop(); }, &error)) {
        std::fprintf(stderr, "lensd: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "lensd: stopped\n");
    return 0;
}
