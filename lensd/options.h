#ifndef VV_LENSD_OPTIONS_H
#define VV_LENSD_OPTIONS_H

#include <string>
#include <vector>

#include "mqtt_options.h"

// Everything lensd is told, from its command line and its config file. The defaults are the
// safe ones: the loopback only, the viewer's picture.
struct Options {
    std::string device = "/dev/video0";
    int width = 960;
    int height = 720;
    int rate = 25;
    int quality = 80;
    std::string busDevice = "/dev/i2c-1";  // the camera module's I2C bus
    int busAddress = 30;                   // the module's 7-bit address
    std::string stateDir = "/var/lib/lensd";  // what the service keeps: its presets
    std::string listen = "127.0.0.1";
    int port = 8080;  // 0: any free port, reported in the log
    std::string usersFile = "/etc/lensd/users";
    std::vector<std::string> allowHosts;
    std::vector<std::string> allowOrigins;
    std::string tlsCertificate;  // PEM; with tlsKey, the service speaks HTTPS only
    std::string tlsKey;
    bool verbose = false;
    bool hashPassword = false;  // print a users-file hash of a password read from stdin
    MqttOptions mqtt;           // off unless it names a broker
};

enum class ParseOutcome { kRun, kExitOk, kExitUsage };

// Reads the command line, then the config file it names (or the default one, if present);
// the command line wins. Help and errors are printed here.
ParseOutcome ParseOptions(int argc, char** argv, Options* options);

#endif
