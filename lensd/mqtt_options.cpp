/*
 * Declares the mqtt-* options and turns their parsed values into the settings the MQTT front runs
 * with. AddMqttOptions only binds the fields of an MqttOptions, which are filled when the parser
 * notifies; MakeMqttSettings has to run after that. It first derives what was left out (port,
 * camera id, client id, page URL), then checks the result, so the checks see the derived values.
 * An empty host ends it early, with nothing else looked at.
 */
#include "mqtt_options.h"

#include <mosquitto.h>
#include <unistd.h>

#include <boost/program_options.hpp>
#include <climits>
#include <fstream>

#include "mqtt_front.h"

namespace po = boost::program_options;

// po::value keeps the address of each field and writes to it at po::notify, so o must outlive the
// parse. The defaults are read from *o, which keeps the help text in step with the struct's
// initialisers.
void AddMqttOptions(po::options_description& settings, MqttOptions* o) {
    settings.add_options()
        ("mqtt-host", po::value(&o->host), "MQTT broker's host; none: MQTT is off")
        ("mqtt-port", po::value(&o->port)->default_value(o->port), "broker's port; 0: 1883, or 8883 with TLS")
        ("mqtt-user", po::value(&o->user), "user name at the broker")
        ("mqtt-password", po::value(&o->password), "password at the broker (mqtt-password-file keeps it out of the config)")
        ("mqtt-password-file", po::value(&o->passwordFile), "file whose first line is the broker's password")
        ("mqtt-ca-file", po::value(&o->caFile), "CA certificate (PEM): TLS to the broker, its certificate checked")
        ("mqtt-cert-file", po::value(&o->certFile), "client certificate (PEM), where the broker asks for one")
        ("mqtt-key-file", po::value(&o->keyFile), "the client certificate's key (PEM)")
        ("mqtt-client-id", po::value(&o->clientId), "client id at the broker; default lensd-CAMERA_ID")
        ("mqtt-prefix", po::value(&o->prefix)->default_value(o->prefix), "topics are PREFIX/CAMERA_ID/...")
        ("mqtt-camera-id", po::value(&o->cameraId),
         "camera id in topics and unique ids; default host name and device name, [a-z0-9_-]")
        ("mqtt-name", po::value(&o->name), "device name shown by Home Assistant; default the camera id")
        ("mqtt-discovery-prefix", po::value(&o->discoveryPrefix)->default_value(o->discoveryPrefix),
         "Home Assistant's discovery prefix; empty: no discovery")
        ("mqtt-page-url", po::value(&o->pageUrl), "the page's URL for Home Assistant; default http://HOST:PORT/")
        ("mqtt-keepalive", po::value(&o->keepalive)->default_value(o->keepalive),
         "seconds; the broker declares the service gone after 1.5 times this of silence")
        ("mqtt-reconnect-max", po::value(&o->reconnectMax)->default_value(o->reconnectMax),
         "the longest wait between attempts to reach the broker, seconds (from 1, doubling)")
        ("mqtt-state-interval-ms", po::value(&o->stateIntervalMs)->default_value(o->stateIntervalMs),
         "the least time between two state messages")
        ("mqtt-sensor-interval", po::value(&o->sensorInterval)->default_value(o->sensorInterval),
         "seconds between the sensors' figures (fps, clients)")
        ("mqtt-picture-interval", po::value(&o->pictureInterval)->default_value(o->pictureInterval),
         "seconds between pictures on CAMERA/picture for a camera entity; 0: none")
        ("mqtt-drive-lease-ms", po::value(&o->driveLeaseMs)->default_value(o->driveLeaseMs),
         "a drive started over MQTT stops this long after its payload's last repeat");
}

namespace {

std::string HostName() {
    // The array starts zeroed and gethostname gets one byte less than its size, so a terminator
    // remains even if the name is cut.
    char name[HOST_NAME_MAX + 1] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "lensd";
}

// The part is tried with a level below it; the check refuses the wildcards + and #. Emptiness
// needs its own test, since "/x" alone would pass. Slashes are allowed, so "home/cams" is valid.
bool ValidTopicPart(const std::string& part) {
    return !part.empty() && mosquitto_pub_topic_check((part + "/x").c_str()) == MOSQ_ERR_SUCCESS;
}

}  // namespace

// With a host given, *error must be empty on entry, because the result is read from it at the end.
// On false, *s may already be filled in part or whole and is not to be used.
bool MakeMqttSettings(const MqttOptions& o, const std::string& device, int httpPort, bool https,
                      MqttSettings* s, std::string* error) {
    s->broker.host = o.host;
    if (o.host.empty()) {
        return true;
    }
    const bool tls = !o.caFile.empty();
    s->broker.port = o.port != 0 ? o.port : tls ? 8883 : 1883;
    s->broker.user = o.user;
    s->broker.password = o.password;
    // The file wins over mqtt-password. A file with no bytes at all fails here, while a blank
    // first line gives an empty password.
    if (!o.passwordFile.empty()) {
        std::ifstream file(o.passwordFile);
        if (!file || !std::getline(file, s->broker.password)) {
            *error = "cannot read the MQTT password file " + o.passwordFile;
            return false;
        }
    }
    s->broker.caFile = o.caFile;
    s->broker.certFile = o.certFile;
    s->broker.keyFile = o.keyFile;
    s->broker.keepaliveSeconds = o.keepalive;
    s->broker.reconnectMaxSeconds = o.reconnectMax;
    // Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole name is kept;
    // "/dev/video0" gives "video0".
    const std::string deviceName = device.substr(device.rfind('/') + 1);
    s->cameraId = TopicSafe(o.cameraId.empty() ? HostName() + "_" + deviceName : o.cameraId);
    s->broker.clientId = o.clientId.empty() ? "lensd-" + s->cameraId : o.clientId;
    s->prefix = o.prefix;
    s->discoveryPrefix = o.discoveryPrefix;
    s->deviceName = o.name.empty() ? s->cameraId : o.name;
    s->pageUrl = o.pageUrl;
    if (s->pageUrl.empty() && httpPort != 0) {
        s->pageUrl = (https ? "https://" : "http://") + HostName() + ":" + std::to_string(httpPort) + "/";
    }
    s->stateInterval = std::chrono::milliseconds(o.stateIntervalMs);
    s->sensorInterval = std::chrono::seconds(o.sensorInterval);
    s->pictureInterval = std::chrono::seconds(o.pictureInterval);
    s->driveLease = std::chrono::milliseconds(o.driveLeaseMs);
    // The first failing check sets the error. An empty discovery prefix passes, as it means no
    // discovery; an empty topic prefix does not. The keepalive ends at 65535 because MQTT carries
    // it in 16 bits.
    if (!ValidTopicPart(s->prefix) || (!s->discoveryPrefix.empty() && !ValidTopicPart(s->discoveryPrefix))) {
        *error = "mqtt-prefix and mqtt-discovery-prefix must be topic levels without + or #";
    } else if (s->cameraId.empty() || s->cameraId.find_first_not_of('_') == std::string::npos) {
        *error = "mqtt-camera-id needs letters or digits";
    } else if (s->broker.port < 1 || s->broker.port > 65535) {
        *error = "mqtt-port must be 1 to 65535";
    } else if (o.keepalive < 5 || o.keepalive > 65535) {
        *error = "mqtt-keepalive must be 5 to 65535 seconds";
    } else if (o.reconnectMax < 1 || o.stateIntervalMs < 0 || o.sensorInterval < 1 || o.pictureInterval < 0 ||
               o.driveLeaseMs < 100) {
        *error = "the mqtt intervals must be positive, and mqtt-drive-lease-ms 100 or more";
    } else if (o.certFile.empty() != o.keyFile.empty()) {
        *error = "mqtt-cert-file and mqtt-key-file go together";
    } else if (!o.certFile.empty() && !tls) {
        *error = "mqtt-cert-file needs mqtt-ca-file";
    }
    return error->empty();
}
