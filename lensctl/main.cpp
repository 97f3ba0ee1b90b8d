// lensctl: the panel's operations from the shell, by name, in the operator's language.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "camera/i2c_transport.h"
#include "control/grammar.h"
#include "control/parser.h"
#include "control/session.h"
#include "lensctl/end_signals.h"
#include "lensctl/exit_status.h"
#include "lensctl/keys.h"
#include "lensctl/preset.h"
#include "lensctl/script.h"
#include "lensctl/sleep.h"

namespace {

// Addresses outside this are reserved on an I2C bus.
constexpr long kLowestAddress = 0x03;
// Both bounds are allowed values. The error text in ParseOptions spells them out as 3 to 119 and
// 0x03 to 0x77, so they have to change together.
constexpr long kHighestAddress = 0x77;

// This is a printf format: Help puts the commands' own help at the %s. Any other percent sign
// added here must be doubled. The help texts after it go through fputs and need no such care.
const char kProgramHelp[] =
    "Usage: lensctl [OPTIONS] COMMAND [ARGUMENTS]\n"
    "Drives the zoom-camera module from the shell: the lens control panel's operations by\n"
    "name, with the same command frames.\n"
    "\n"
    "Commands:\n"
    "%s"
    "lensctl run FILE|-                 run a script: one command per line, sleep SECONDS,\n"
    "                                   # comments; checked whole before anything is sent\n"
    "lensctl keys                       drive the module from the keyboard of a terminal\n"
    "lensctl preset list|save|go|rename|delete NAME [NEW]\n"
    "                                   the camera service's presets (see help preset)\n"
    "lensctl help [COMMAND]             this help, or one command's\n"
    "\n"
    "Options:\n"
    "  --bus N          the module is on I2C bus N (/dev/i2c-N); default 1\n"
    "  --device PATH    the module is on the I2C bus device PATH\n"
    "  --address A      the module's 7-bit address, decimal or 0x hex; default 30 (0x1e)\n"
    "  --service URL    the camera service for preset; default $LENSCTL_SERVICE, else\n"
    "                   http://127.0.0.1:8080\n"
    "  --credentials FILE  USER:PASSWORD for the service, on the file's first line\n"
    "  -n, --dry-run    print the frames and their meaning, send nothing\n"
    "  -v, --verbose    print each frame as it is sent\n"
    "  -h, --help       help for lensctl, or for the COMMAND given\n"
    "      --version    print the version\n"
    "\n"
    "Exit status: 0 done, 1 the command line or script is wrong (nothing was sent),\n"
    "2 the bus or the module failed, 3 the camera service cannot be reached, 4 it refused.\n"
    "See lensctl(1).\n";

const char kRunHelp[] =
    "lensctl run FILE|-                 run the script FILE (- reads standard input)\n"
    "\n"
    "One command per line, as on lensctl's command line without 'lensctl';\n"
    "'sleep SECONDS' waits; '#' starts a comment. The whole script is checked first: a bad\n"
    "line is reported with its number and nothing is sent. A failed transfer stops the\n"
    "script at its line. Settings made earlier in the script carry on (a speed, a mode).\n";

const char kKeysHelp[] =
    "lensctl keys                       drive the module from the keyboard of a terminal\n"
    "\n"
    "i/o or Up/Down zoom in/out, f/n or Right/Left focus far (tele)/near (wide), +/- speed,\n"
    "space stops all motion, m mirror, v flip, z freeze, w white-balance push,\n"
    "q or Esc quits and stops any motion started. The screen shows the keys and settings.\n";

const char kPresetHelp[] =
    "lensctl preset list                the camera service's presets, slot and name\n"
    "lensctl preset save NAME           save what the module was told as NAME\n"
    "lensctl preset go NAME             recall NAME: the service sends its commands\n"
    "lensctl preset rename NAME NEW     rename a preset\n"
    "lensctl preset delete NAME         delete a preset\n"
    "\n"
    "Names are 1 to 32 letters, digits, - or _; the first nine presets are slots 1 to 9.\n"
    "The service is --service URL, else $LENSCTL_SERVICE, else http://127.0.0.1:8080;\n"
    "beyond the loopback it needs --credentials FILE (or $LENSCTL_CREDENTIALS), whose\n"
    "first line is USER:PASSWORD. Exit status 3: the service cannot be reached; 4: it\n"
    "refused (credentials, role, no such preset); 2: a recall's command failed on the bus.\n";

// What the command line asked for. The defaults stand where an option is absent, and an empty
// service URL or credentials file tells main to look in the environment.
struct Options {
    std::string device = kBusDevice;
    bool deviceGiven = false;
    // A long because strtol fills it; ParseAddress has checked the range before main narrows it to
    // int.
    long address = 0x1E;
    bool dryRun = false;
    bool verbose = false;
    bool help = false;
    bool version = false;
    bool complete = false;
    ServiceOptions service;
    // What is left once the options are taken out, in order; the first word is the command.
    std::vector<std::string> words;
};

// Returns the status so that a caller can report and leave in one statement.
int Usage(const std::string& message) {
    std::fprintf(stderr, "lensctl: %s\n", message.c_str());
    return kExitUsage;
}

// Base 16 after "0x", else base 10 (so 030 is thirty, as the option has always read it).
bool ParseAddress(const std::string& text, long& address) {
    const bool hex = text.compare(0, 2, "0x") == 0;
    const char* digits = text.c_str() + (hex ? 2 : 0);
    char* end = nullptr;
    address = std::strtol(digits, &end, hex ? 16 : 10);
    // strtol by itself would skip blanks and take a sign, so the first character must be a digit;
    // this also refuses an empty value. In base 10 a leading letter passes this test, but strtol
    // then stops on it and *end is not the terminator. "0x1e" gives 30, while "1e" stops at the
    // 'e' and is refused.
    const bool number = std::isxdigit(static_cast<unsigned char>(*digits)) && *end == '\0';
    return number && address >= kLowestAddress && address <= kHighestAddress;
}

// Takes lensctl's own options wherever they stand; the rest are the command's words.
bool ParseOptions(int argc, char** argv, Options& o, std::string& error) {
    bool busGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        const std::size_t equals = arg.find('=');
        // Splits --name=value at the first '=', so a value may itself contain one. Words without
        // the leading dashes are left whole.
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
            hasValue = true;
        }
        const bool takesValue = arg == "--bus" || arg == "--device" || arg == "--address" ||
                                arg == "--service" || arg == "--credentials";
        // The next argument is taken as the value whatever it looks like, and ++i keeps it from
        // being read again as an option or a word.
        if (takesValue && !hasValue) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        if (arg == "--bus") {
            // Digits only, and at most four, since the text goes straight into a device path: "1"
            // becomes /dev/i2c-1, while "1/x" and "12345" are refused.
            if (value.empty() || value.size() > 4 ||
                value.find_first_not_of("0123456789") != std::string::npos) {
                error = "--bus " + value + " is not a bus number; use --bus N for /dev/i2c-N";
                return false;
            }
            o.device = "/dev/i2c-" + value;
            busGiven = true;
        } else if (arg == "--device") {
            if (value.empty()) {
                error = "--device needs a path such as /dev/i2c-1";
                return false;
            }
            o.device = value;
            o.deviceGiven = true;
        } else if (arg == "--address") {
            if (!ParseAddress(value, o.address)) {
                error = "--address " + value +
                        " is not a 7-bit address; use 3 to 119 or 0x03 to 0x77 (default 30)";
                return false;
            }
        } else if (arg == "--service") {
            o.service.url = value;
        } else if (arg == "--credentials") {
            o.service.credentialsFile = value;
        } else if (arg == "-n" || arg == "--dry-run") {
            o.dryRun = true;
        } else if (arg == "-v" || arg == "--verbose") {
            o.verbose = true;
        } else if (arg == "-h" || arg == "--help") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--complete") {
            o.complete = true;
        } else if (hasValue) {
            // Not one of our options, so the word is put together again as it was typed and left
            // for the command to judge.
            o.words.push_back(arg + "=" + value);
        } else {
            o.words.push_back(arg);
        }
    }
    // Checked after the loop so that the conflict is found in either order; inside it, the later
    // option would silently win.
    if (busGiven && o.deviceGiven) {
        error = "--bus and --device both name the bus; give one of them";
        return false;
    }
    return true;
}

int Help(const std::string& topic) {
    if (topic.empty()) {
        std::string commands;
        // The list is built from the grammar at run time, so a command added there shows up here
        // without a change to the text.
        for (const std::string& name : control::CommandNames()) {
            commands += control::CommandHelp(name);
        }
        std::printf(kProgramHelp, commands.c_str());
    } else if (topic == "run") {
        std::fputs(kRunHelp, stdout);
    } else if (topic == "keys") {
        std::fputs(kKeysHelp, stdout);
    } else if (topic == "preset") {
        std::fputs(kPresetHelp, stdout);
    } else if (const std::string help = control::CommandHelp(topic); !help.empty()) {
        std::fputs(help.c_str(), stdout);
    } else {
        // An empty help text is how an unknown topic shows itself.
        return Usage("no help for '" + topic + "'; lensctl --help lists the commands");
    }
    return kExitOk;
}

// For the bash completion, which asks the installed lensctl rather than carrying a copy of
// the grammar: the words that may follow a command line's command and first word, one a line.
int Complete(const std::vector<std::string>& words) {
    std::vector<std::string> next;
    if (words.empty() || (words.size() == 1 && words[0] == "help")) {
        next = control::CommandNames();
        // These are handled by lensctl itself and not by the grammar, so they are added by hand; a
        // new command of this kind belongs here as well. "help" is offered only as the first word,
        // not after itself.
        next.insert(next.end(), {"run", "keys", "preset"});
        if (words.empty()) {
            next.push_back("help");
        }
    } else if (words[0] == "preset") {
        // Once the verb is there nothing more is offered: what follows is a preset's name, and
        // completion does not ask the service for those.
        if (words.size() == 1) {
            next = {"list", "save", "go", "rename", "delete"};
        }
    } else {
        next = control::NextWords(words);
    }
    for (const std::string& word : next) {
        std::printf("%s\n", word.c_str());
    }
    return kExitOk;
}

// Returns the bus status for callers that end with it; StopDrives ignores it, as the signal
// decides the status there.
int Failed(const std::string& where, const control::Outcome& outcome) {
    std::fprintf(stderr, "lensctl: %s: %s\n", where.c_str(), outcome.failure.c_str());
    return kExitBus;
}

// Stops the drives the script started; a failure here is only reported.
void StopDrives(control::Session& session) {
    const control::Outcome zoom = session.StopZoomIfDriving();
    if (!zoom.ok()) {
        Failed("zoom stop", zoom);
    }
    // Tried even when the zoom stop failed, since one drive may still be reachable to stop.
    const control::Outcome focus = session.StopFocusIfDriving();
    if (!focus.ok()) {
        Failed("focus stop", focus);
    }
}

// Runs a script in two stages: LoadScript must accept the whole of it before the first operation
// goes to the session. After that a failed transfer or an end signal ends it early, each with its
// own exit status.
int RunScript(const std::string& path, const Options& o, control::Session& session) {
    std::vector<control::ScriptLine> lines;
    std::vector<std::string> errors;
    if (!LoadScript(path, lines, errors)) {
        for (const std::string& e : errors) {
            std::fprintf(stderr, "lensctl: %s\n", e.c_str());
        }
        std::fprintf(stderr, "lensctl: nothing was sent\n");
        return kExitUsage;
    }
    // An end signal ends the script between lines or in a sleep, and what it set moving
    // stops: the signals get through only while it sleeps.
    const sigset_t sleepMask = HoldEndSignals();

    const std::string name = ScriptName(path);
    for (const control::ScriptLine& line : lines) {
        // Looked at before each line, so a signal caught during a sleep keeps the next command
        // from being sent.
        if (endSignal != 0) {
            break;
        }
        const std::string where = name + ":" + std::to_string(line.number);
        if (o.verbose || o.dryRun) {
            std::printf("%s: %s\n", where.c_str(), line.operation.text.c_str());
            // Flushed at once, so that the line appears before its sleep or transfer even when the
            // output goes to a pipe, and keeps its place among messages on standard error.
            std::fflush(stdout);
        }
        // A sleep is carried out here and never reaches the session. A dry run only prints it, so
        // a script with long waits is listed without delay.
        if (line.operation.sleepSeconds) {
            if (!o.dryRun) {
                SleepUnlessEnded(*line.operation.sleepSeconds, sleepMask);
            }
            continue;
        }
        const control::Outcome outcome = session.Run(line.operation);
        if (!outcome.ok()) {
            Failed(where + ": " + line.operation.text, outcome);
            std::fprintf(stderr, "lensctl: the script stopped at line %u\n", line.number);
            return kExitBus;
        }
    }
    // Asked again after the loop, because a signal during a sleep on the last line leaves no
    // further round to notice it.
    if (endSignal != 0) {
        StopDrives(session);
        std::fprintf(stderr, "lensctl: %s: ended by signal %d; motion stopped\n", name.c_str(),
                     static_cast<int>(endSignal));
        return kExitSignalBase + endSignal;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // 1. Our own options, wherever they stand.
    Options o;
    std::string error;
    if (!ParseOptions(argc, argv, o, error)) {
        return Usage(error);
    }
    // Completion comes before the checks below, since an unfinished command line is what it is
    // meant to work on.
    if (o.complete) {
        return Complete(o.words);
    }
    if (o.version) {
        std::printf("lensctl (vezevizevovar) %s\n", VV_VERSION);
        return kExitOk;
    }
    const std::string command = o.words.empty() ? "" : o.words[0];
    if (o.help || command == "help") {
        // "lensctl help zoom" has its topic in the second word and "lensctl zoom --help" in the
        // first. Without a topic, both forms give the general help.
        const std::size_t topic = command == "help" ? 1 : 0;
        return Help(o.words.size() > topic ? o.words[topic] : "");
    }
    if (command.empty()) {
        return Usage("missing command; lensctl --help lists them");
    }

    // 2. The camera service's presets, which need no bus.
    if (command == "preset") {
        const char* fromEnvironment = std::getenv("LENSCTL_SERVICE");
        // The option wins over the environment, and the environment over the built-in address. A
        // variable that is set but empty counts as not set.
        if (o.service.url.empty()) {
            o.service.url = fromEnvironment != nullptr && *fromEnvironment != '\0'
                                ? fromEnvironment
                                : "http://127.0.0.1:8080";
        }
        const char* credentials = std::getenv("LENSCTL_CREDENTIALS");
        if (o.service.credentialsFile.empty() && credentials != nullptr) {
            o.service.credentialsFile = credentials;
        }
        // The word "preset" is dropped, so RunPreset finds its verb in the first place. Returning
        // here keeps the bus settings and the session out of it.
        return RunPreset({o.words.begin() + 1, o.words.end()}, o.service);
    }

    // 3. The camera link: the bus and address asked for, frames shown or held back.
    busDevicePath = o.device.c_str();
    deviceAddress = static_cast<int>(o.address);
    control::Session session(o.dryRun);
    if (o.verbose || o.dryRun) {
        // A dry run prints frames without being asked to, since they are its whole result. Set
        // before the first operation runs, so that none goes by unseen.
        session.OnEachFrame([](const control::SentFrame& frame) {
            std::printf("%s  %s\n", frame.hex.c_str(), frame.words.c_str());
            std::fflush(stdout);
        });
    }

    // 4. The command: a script, the keyboard, or one operation, checked before anything goes out.
    if (command == "run") {
        // Exactly one script is taken, so a second file name is refused rather than ignored.
        if (o.words.size() != 2) {
            return Usage("run: use lensctl run FILE, or lensctl run - for standard input");
        }
        return RunScript(o.words[1], o, session);
    }
    if (command == "keys") {
        if (o.words.size() != 1) {
            return Usage("keys: takes no arguments");
        }
        return RunKeys(session, o.device, static_cast<int>(o.address));
    }
    const std::optional<control::Operation> operation =
        control::ParseCommand(o.words, error, ", run or keys");
    // Without an operation the words were not understood, and main leaves before session.Run.
    if (!operation) {
        return Usage(error);
    }
    const control::Outcome outcome = session.Run(*operation);
    return outcome.ok() ? kExitOk : Failed(operation->text, outcome);
}
