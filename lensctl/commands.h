#ifndef VV_LENSCTL_COMMANDS_H
#define VV_LENSCTL_COMMANDS_H

#include <signal.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// lensctl's exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;         // the command line or a script is wrong; nothing was sent
constexpr int kExitBus = 2;           // the bus or the module failed
constexpr int kExitSignalBase = 128;  // plus the signal that ended a script or keys

// What this run has set on the module. The link is write-only, so a fresh run knows nothing;
// a command that needs a mode (focus tele needs manual focus, a WDR level needs WDR on) first
// sets it, unless this run (a script, keys) already did, as an operator at the panel would.
struct Session {
    bool dryRun = false;
    std::optional<unsigned char> focusMode;
    std::optional<unsigned char> whiteBalanceMode;
    std::optional<bool> manualExposure;
    std::optional<bool> wideDynamicRange;
    std::optional<bool> noiseReduction;
    std::optional<bool> stabilizer;
    std::optional<bool> mirror;
    std::optional<bool> flip;
    std::optional<bool> freeze;
    // Drives this session started and has not stopped, to stop them when it is cut short.
    bool zoomDriving = false;
    bool focusDriving = false;
    // While a script runs: the signals that end it get through only while it sleeps
    // (sleepMask), and the one caught is in endSignal, so a sleep ends at once.
    const sigset_t* sleepMask = nullptr;
    const volatile std::sig_atomic_t* endSignal = nullptr;
};

// One operation, parsed from a command line or a script line and not yet done.
struct Action {
    std::string text;  // the words as given, for messages
    // Does it: the status of the first transfer that failed (later steps are then left out).
    std::function<unsigned char(Session&)> perform;
};

// Parses one operation; sleep is taken only where allowSleep (scripts). On a usage error it
// returns nothing and error says what is wrong and what is allowed.
std::optional<Action> ParseAction(const std::vector<std::string>& words, bool allowSleep,
                                  std::string& error);

// The operations' names, for messages and completion.
const std::vector<std::string>& OperationNames();

// Help for one operation (nullptr for an unknown name).
const char* OperationHelp(const std::string& name);

// Operations named in drive keys of keys mode.
unsigned char ZoomDrive(Session& session, int direction);   // +1 in, -1 out, 0 stop
unsigned char FocusDrive(Session& session, int direction);  // +1 tele (far), -1 wide (near)
unsigned char PushWhiteBalanceOnce(Session& session);

#endif
