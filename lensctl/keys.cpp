/*
 * Drives the camera module from single key presses in a raw terminal. RunKeys prepares the
 * terminal, then loops: it draws the state, ReadKeys waits for bytes or a signal, the loop reduces
 * arrow sequences to one letter, and Keys turns that letter into a session call. Keys remembers
 * what it set moving and the first failure, while a Quit value carries the reason to stop. The end
 * signals must be held before the terminal is changed, and on the way out motion stops before the
 * terminal and the signal mask are put back.
 */
#include "lensctl/keys.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "camera/operations.h"
#include "lensctl/end_signals.h"
#include "lensctl/exit_status.h"

namespace {

constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kCtrlC = 0x03;
constexpr int kEscapeSequenceWaitMs = 50;  // the rest of an arrow key's bytes, over SSH
constexpr unsigned char kStartSpeed = 3;

// Writes all of text to the terminal; a terminal that is gone is no reason to stop cleaning up.
void Show(const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    // write may take only part of the text, so the pointer and the count advance by what it took.
    // A result of 0 ends the loop too, or a terminal that accepts nothing would keep it turning.
    while (left > 0) {
        const ssize_t n = write(STDOUT_FILENO, p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// An optional without a value is shown apart from a known false, so the screen does not claim
// "off" for a setting nobody has sent.
const char* State(const std::optional<bool>& known) {
    return !known ? "not set" : *known ? "on" : "off";
}

const char* Motion(int direction, const char* forward, const char* backward) {
    return direction > 0 ? forward : direction < 0 ? backward : "stopped";
}

// No keeps the loop going. Signal and LostConnection become 128 plus a signal number; Keys and
// Interrupt count as a normal end, unless a transfer failed, which takes precedence over each of
// them.
enum class Quit { No, Keys, Interrupt, Signal, LostConnection, Failed };

class Keys {
  public:
    Keys(control::Session& session, std::string where) : s_(session), where_(std::move(where)) {
        // The session gets the starting speed before the first drive, so the speed on screen is
        // the one in use.
        s_.SetDriveSpeeds(speed_, speed_);
    }

    // Handles one key; false ends the mode.
    bool Press(int key) {
        switch (key) {
            case 'i':
            case 'A':  // Up
                return Drive(zoom_, +1, &control::Session::DriveZoom);
            case 'o':
            case 'B':  // Down
                return Drive(zoom_, -1, &control::Session::DriveZoom);
            case 'f':
            case 'C':  // Right
                return Drive(focus_, +1, &control::Session::DriveFocus);
            case 'n':
            case 'D':  // Left
                return Drive(focus_, -1, &control::Session::DriveFocus);
            case '+':
            case '=':
                return ChangeSpeed(+1);
            case '-':
            case '_':
                return ChangeSpeed(-1);
            case ' ':
                return StopAll();
            case 'm':
                return Check(s_.ToggleMirror());
            case 'v':
                return Check(s_.ToggleFlip());
            case 'z':
                return Check(s_.ToggleFreeze());
            case 'w':
                ++pushes_;
                return Check(s_.PushWhiteBalance());
            default:
                // An unknown key is ignored rather than treated as a failure, since false would
                // end the mode.
                return true;
        }
    }

    // Stops what this mode set moving; failures here are only reported.
    void StopMotion() {
        // Each drive is handled on its own, so a failed zoom stop does not keep the focus stop
        // from being sent. A drive at 0 gets no command.
        if (zoom_ != 0) {
            zoom_ = 0;
            Check(s_.DriveZoom(0));
        }
        if (focus_ != 0) {
            focus_ = 0;
            Check(s_.DriveFocus(0));
        }
    }

    std::string Screen() const {
        const control::ToldState& told = s_.told();
        // Moves the cursor home and clears the screen, so each round redraws everything in place.
        std::string text = "\033[H\033[2J";
        text +=
            "lensctl keys: camera module " + where_ + (s_.dryRun() ? "  (dry run)" : "") + "\n\n";
        text +=
            "  i, Up      zoom in            o, Down   zoom out\n"
            "  f, Right   focus far (tele)   n, Left   focus near (wide)\n"
            "  +          faster             -         slower\n"
            "  space      stop all motion\n"
            "  m mirror   v flip   z freeze   w white-balance push\n"
            "  q, Esc     quit (stops the motion started here)\n\n";
        text += std::string("  zoom: ") + Motion(zoom_, "in", "out") +
                "   focus: " + Motion(focus_, "far", "near") +
                "   speed: " + std::to_string(speed_) + "\n";
        text += std::string("  mirror: ") + State(told.mirror) + "   flip: " + State(told.flip) +
                "   freeze: " + State(told.freeze) + "   pushes: " + std::to_string(pushes_) + "\n";
        text += "  last frame: " + (s_.LastFrame().empty() ? std::string("none") : s_.LastFrame()) +
                "\n";
        return text;
    }

    // The first transfer that failed, with its cause and remedy; empty while none did.
    const std::string& failure() const { return failure_; }

  private:
    using DriveFunction = control::Outcome (control::Session::*)(int direction);

    bool Check(const control::Outcome& outcome) {
        // Only the first failure is kept: if a drive fails and the stop after it fails as well,
        // the user sees the cause and not its consequence.
        if (!outcome.ok() && failure_.empty()) {
            failure_ = outcome.failure;
        }
        return outcome.ok();
    }

    bool StopAll() {
        zoom_ = 0;
        focus_ = 0;
        return Check(s_.DriveZoom(0)) && Check(s_.DriveFocus(0));
    }

    // A drive whose command failed has not started: only the ones that did are stopped.
    bool Drive(int& direction, int to, DriveFunction drive) {
        // The direction changes only after success. If zoom runs in (+1) and the command to zoom
        // out fails, zoom_ stays +1 and StopMotion still sends the stop.
        if (!Check((s_.*drive)(to))) {
            return false;
        }
        direction = to;
        return true;
    }

    // One speed for both drives; a running drive is sent again at the new speed.
    bool ChangeSpeed(int step) {
        // The sum is made in int so that a step below the range can be tested. At speed 1, a step
        // of -1 gives 0, which is ignored, and the mode goes on.
        const int speed = static_cast<int>(speed_) + step;
        if (speed < 1 || speed > kMaxSpeed) {
            return true;
        }
        speed_ = static_cast<unsigned>(speed);
        s_.SetDriveSpeeds(speed_, speed_);
        // The new speed reaches a running drive only with a new command, so its current direction
        // is sent again; a drive at rest stays at rest.
        return (zoom_ == 0 || Check(s_.DriveZoom(zoom_))) &&
               (focus_ == 0 || Check(s_.DriveFocus(focus_)));
    }

    control::Session& s_;
    std::string where_;
    unsigned speed_ = kStartSpeed;
    // Both directions are +1, 0 or -1; 0 means there is nothing for StopMotion to stop.
    int zoom_ = 0;
    int focus_ = 0;
    unsigned pushes_ = 0;
    std::string failure_;
};

// Reads what the keyboard sent: a key, an arrow (its final letter), or why to stop.
Quit ReadKeys(std::string& keys, const sigset_t& waitMask) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    // ppoll swaps the mask and waits in one step. A signal that arrived while keys were being
    // handled is still pending and interrupts this wait at once, so it cannot slip in between a
    // check and the wait.
    if (ppoll(&in, 1, nullptr, &waitMask) < 0) {
        if (errno != EINTR) {
            return Quit::LostConnection;
        }
        if (endSignal == SIGHUP) {
            return Quit::LostConnection;
        }
        return endSignal == SIGINT ? Quit::Interrupt : Quit::Signal;
    }
    char buffer[64];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    // With VMIN at 1, a read of 0 bytes means the end of input, not an idle keyboard.
    if (n <= 0) {
        return n < 0 && errno == EINTR ? Quit::No : Quit::LostConnection;
    }
    keys.assign(buffer, static_cast<std::size_t>(n));
    // A lone Esc is the quit key; an arrow sends Esc [ X (or Esc O X), maybe split in two reads.
    if (keys.back() == static_cast<char>(kEscape)) {
        // The end signals stay blocked during this short wait, because poll leaves the mask alone.
        // If Esc comes first and "[A" within 50 ms, the two are joined into one arrow; silence
        // leaves a lone Esc.
        pollfd more{STDIN_FILENO, POLLIN, 0};
        if (poll(&more, 1, kEscapeSequenceWaitMs) > 0) {
            const ssize_t m = read(STDIN_FILENO, buffer, sizeof buffer);
            if (m > 0) {
                keys.append(buffer, static_cast<std::size_t>(m));
            }
        }
    }
    return Quit::No;
}

}  // namespace

int RunKeys(control::Session& session, const std::string& device, int address) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr,
                     "lensctl: keys needs a terminal on standard input and output; for scripts "
                     "use lensctl run\n");
        return kExitUsage;
    }
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) {
        std::perror("lensctl: keys: cannot read the terminal's settings");
        return kExitUsage;
    }

    // The signals that end the mode get through only while it waits for a key.
    const sigset_t waitMask = HoldEndSignals();
    // The terminal may vanish while we write to it.
    std::signal(SIGPIPE, SIG_IGN);

    termios raw = saved;
    // Keys arrive at once and unechoed, and Ctrl+C comes as byte 0x03 instead of SIGINT. Output
    // processing is left on, so a plain "\n" in Screen still returns to the first column.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    Show("\033[?1049h\033[?25l");  // a screen of its own, cursor hidden

    char where[96];
    std::snprintf(where, sizeof where, "0x%02x on %s", address, device.c_str());
    Keys keys(session, where);
    Quit quit = Quit::No;
    while (quit == Quit::No) {
        Show(keys.Screen());
        std::string pressed;
        quit = ReadKeys(pressed, waitMask);
        // Several keys may arrive in one read. Once quit is set, the rest of them are dropped.
        for (std::size_t i = 0; quit == Quit::No && i < pressed.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(pressed[i]);
            int key = c;
            // The arrow test must come before the lone Esc test, or arrows would quit. For Esc [ A
            // i, the key is 'A', i moves to 2, and the loop's own step goes on to 'i' at 3.
            if (c == kEscape && i + 2 < pressed.size() &&
                (pressed[i + 1] == '[' || pressed[i + 1] == 'O')) {
                key = pressed[i + 2];
                i += 2;
            } else if (c == kEscape || c == 'q') {
                quit = Quit::Keys;
                break;
            } else if (c == kCtrlC) {
                quit = Quit::Interrupt;
                break;
            } else if (c == 'A' || c == 'B' || c == 'C' || c == 'D') {
                continue;  // only as the end of an arrow key
            }
            if (!keys.Press(key)) {
                quit = Quit::Failed;
            }
        }
    }

    keys.StopMotion();
    Show("\033[?25h\033[?1049l");
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The mask returns only after the clean-up. A signal still pending then goes to Catch, which
    // just records it, so the messages below are still printed.
    sigprocmask(SIG_SETMASK, &waitMask, nullptr);

    // Tested before quit, so a stop that fails after q gives the bus status instead of success.
    if (!keys.failure().empty()) {
        std::fprintf(stderr, "lensctl: keys: %s\n", keys.failure().c_str());
        return kExitBus;
    }
    switch (quit) {
        case Quit::Signal:
            std::fprintf(stderr, "lensctl: keys: ended by signal %d; motion stopped\n",
                         static_cast<int>(endSignal));
            // As the shell does it: SIGTERM, 15, gives 143.
            return kExitSignalBase + endSignal;
        case Quit::LostConnection:
            std::fprintf(stderr, "lensctl: keys: the terminal went away; motion stopped\n");
            return kExitSignalBase + SIGHUP;
        default:
            return kExitOk;
    }
}
