/*
 * Records warnings, criticals and errors through GLib's log writer. Messages collect in one
 * process-wide list until cleared, and a flag raised by CriticalsExpected decides whether a
 * critical goes on to the default writer.
 */
#include "glib_log.h"

#include <utility>

namespace {

std::vector<std::pair<GLogLevelFlags, std::string>> g_messages;
bool g_criticalsExpected = false;

GLogWriterOutput Record(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
        for (gsize i = 0; i < count; ++i) {
            // A negative length marks a nul-terminated value in GLib's structured logging, which
            // makes the cast to a C string valid.
            if (std::string(fields[i].key) == "MESSAGE" && fields[i].length < 0) {
                g_messages.emplace_back(level, static_cast<const char*>(fields[i].value));
            }
        }
    }
    if (g_criticalsExpected && (level & G_LOG_LEVEL_CRITICAL)) {
        return G_LOG_WRITER_HANDLED;
    }
    return g_log_writer_default(level, fields, count, data);
}

}  // namespace

void RecordGLibLog() { g_log_set_writer_func(Record, nullptr, nullptr); }

std::vector<std::string> LoggedMessages(GLogLevelFlags levels) {
    std::vector<std::string> texts;
    for (const auto& [level, text] : g_messages) {
        if (level & levels) {
            texts.push_back(text);
        }
    }
    return texts;
}

void ClearLoggedMessages() { g_messages.clear(); }

// G_LOG_FATAL_MASK leaves criticals out, so they do not abort even where they were made fatal
// before.
CriticalsExpected::CriticalsExpected()
    : previousFatal_(g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK))) {
    g_criticalsExpected = true;
}

CriticalsExpected::~CriticalsExpected() {
    g_criticalsExpected = false;
    g_log_set_always_fatal(previousFatal_);
}
