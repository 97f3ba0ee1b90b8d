/*
 * Reads lensd's command line and config file into Options and tells the caller whether to run or
 * exit. Both sources are stored in one variables_map, where a value already given is not replaced,
 * so the command line has to go in before the file. Only po::notify then writes to Options, and
 * the range checks follow it. A failed parse or check prints its reason to stderr and gives
 * kExitUsage.
 */
#include "options.h"

#include <boost/program_options.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace po = boost::program_options;

namespace {

constexpr const char* kDefaultConfig = "/etc/lensd/lensd.conf";

// "960x720" into its two numbers.
bool ParseSize(const std::string& text, int* width, int* height) {
    int w = 0, h = 0;
    char x = 0, rest = 0;
    // Exactly three conversions must succeed: "960x" gives two, and "960x720p" gives four, because
    // the last %c catches whatever follows the height.
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X')) {
        return false;
    }
    *width = w;
    *height = h;
    return w > 0 && h > 0;
}

}  // namespace

ParseOutcome ParseOptions(int argc, char** argv, Options* options) {
    // The size is one option but two fields, so it passes through a string: 960 and 720 make the
    // default "960x720", and ParseSize splits the final text after notify.
    std::string size = std::to_string(options->width) + "x" + std::to_string(options->height);
    std::string config;

    po::options_description settings("Options (also in the config file, without the dashes)");
    // allow-host and allow-origin are composing: their values from the command line and the file
    // add up instead of the first source winning.
    settings.add_options()
        ("device", po::value(&options->device)->default_value(options->device),
         "V4L2 capture device")
        ("bus", po::value(&options->busDevice)->default_value(options->busDevice),
         "I2C bus device of the camera module")
        ("address", po::value(&options->busAddress)->default_value(options->busAddress),
         "the camera module's 7-bit I2C address, 3 to 119")
        ("state-dir", po::value(&options->stateDir)->default_value(options->stateDir),
         "directory for what the service keeps (its presets)")
        ("size", po::value(&size)->default_value(size), "picture size WIDTHxHEIGHT")
        ("rate", po::value(&options->rate)->default_value(options->rate), "frames per second")
        ("quality", po::value(&options->quality)->default_value(options->quality),
         "JPEG quality of encoded frames, 1 to 100")
        ("listen", po::value(&options->listen)->default_value(options->listen),
         "address to listen on; any but the loopback needs users")
        ("port", po::value(&options->port)->default_value(options->port),
         "TCP port; 0 picks a free one")
        ("users", po::value(&options->usersFile)->default_value(options->usersFile),
         "users file: NAME:ROLE:HASH lines, ROLE viewer or operator")
        ("allow-host", po::value(&options->allowHosts)->composing(),
         "a further name clients may reach the service by (repeatable)")
        ("allow-origin", po::value(&options->allowOrigins)->composing(),
         "a further web origin allowed to command, e.g. https://panel.example (repeatable)")
        ("tls-certificate", po::value(&options->tlsCertificate),
         "PEM certificate (chain) file: serve HTTPS with it and tls-key")
        ("tls-key", po::value(&options->tlsKey), "PEM private key file of the certificate");

    // These work on the command line only. The config file is parsed against settings alone, so a
    // line such as verbose=1 in it is an unknown option and ends in kExitUsage.
    po::options_description commandLine("lensd");
    commandLine.add_options()
        ("help,h", "this help")
        ("version", "print the version")
        ("verbose,v", po::bool_switch(&options->verbose), "log each request and command")
        ("hash-password", po::bool_switch(&options->hashPassword),
         "read a password from standard input, print its hash for the users file")
        ("config,c", po::value(&config), (std::string("config file (default ") + kDefaultConfig + ", if present)").c_str());
    // Must come before commandLine.add, which copies the group: options added to settings later
    // would be missing from the command line and the help.
    AddMqttOptions(settings, &options->mqtt);
    commandLine.add(settings);

    po::variables_map values;
    try {
        po::store(po::parse_command_line(argc, argv, commandLine), values);
        // config has no default, so a count means it was given. Its value is read from the map
        // because the variable config is not filled until notify. A default file that cannot be
        // opened is passed over, a named one is an error.
        const bool explicitConfig = values.count("config") != 0;
        const std::string path = explicitConfig ? values["config"].as<std::string>() : kDefaultConfig;
        std::ifstream file(path);
        if (file) {
            po::store(po::parse_config_file(file, settings), values);
        } else if (explicitConfig) {
            std::fprintf(stderr, "lensd: cannot read the config file %s\n", path.c_str());
            return ParseOutcome::kExitUsage;
        }
        po::notify(values);
    } catch (const po::error& e) {
        std::fprintf(stderr, "lensd: %s (see lensd --help)\n", e.what());
        return ParseOutcome::kExitUsage;
    }
    // Help and version come before the range checks, so "--help --rate 500" still prints the help.
    if (values.count("help")) {
        std::cout << "Usage: lensd [OPTIONS]\n"
                     "Serves the camera's picture and controls over HTTP and WebSocket.\n\n"
                  << commandLine << "\nSee lensd(8).\n";
        return ParseOutcome::kExitOk;
    }
    if (values.count("version")) {
        std::printf("lensd %s\n", VV_VERSION);
        return ParseOutcome::kExitOk;
    }
    // Only the first failing check is reported. The MQTT values are not checked here but in
    // MakeMqttSettings.
    const char* wrong = nullptr;
    if (!ParseSize(size, &options->width, &options->height)) {
        wrong = "--size must be WIDTHxHEIGHT, e.g. 960x720";
    } else if (options->rate < 1 || options->rate > 120) {
        wrong = "--rate must be 1 to 120";
    } else if (options->quality < 1 || options->quality > 100) {
        wrong = "--quality must be 1 to 100";
    } else if (options->port < 0 || options->port > 65535) {
        wrong = "--port must be 0 to 65535";
    } else if (options->busAddress < 3 || options->busAddress > 119) {
        wrong = "--address must be 3 to 119, a 7-bit address";
    } else if (options->tlsCertificate.empty() != options->tlsKey.empty()) {
        wrong = "--tls-certificate and --tls-key go together";
    } else if (options->stateDir.empty()) {
        wrong = "--state-dir must name a directory";
    }
    if (wrong != nullptr) {
        std::fprintf(stderr, "lensd: %s\n", wrong);
        return ParseOutcome::kExitUsage;
    }
    return ParseOutcome::kRun;
}
