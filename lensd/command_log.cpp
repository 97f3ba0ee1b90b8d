/*
 * In verbose mode, prints a client's script lines and later the frames and outcome of its run to
 * stderr; otherwise both functions return at once.
 */
#include "command_log.h"

#include <cstdio>

void LogScript(const ServiceContext& service, const std::string& client,
               const std::vector<control::ScriptLine>& script) {
    if (!service.verbose) {
        return;
    }
    for (const control::ScriptLine& line : script) {
        std::fprintf(stderr, "lensd: %s command %u: %s\n", client.c_str(), line.number,
                     line.operation.text.c_str());
    }
}

void LogResult(const ServiceContext& service, const std::string& client, const CommandResult& result) {
    if (!service.verbose) {
        return;
    }
    for (const control::SentFrame& frame : result.frames) {
        std::fprintf(stderr, "lensd: %s sent %s  %s\n", client.c_str(), frame.hex.c_str(),
                     frame.words.c_str());
    }
    // Frames are listed before the outcome, since a script that failed or was cut short may have
    // sent some. A cancellation is reported in place of a failure, whatever ok says.
    if (!result.cancelled.empty()) {
        std::fprintf(stderr, "lensd: %s script %s\n", client.c_str(), result.cancelled.c_str());
    } else if (!result.ok) {
        std::fprintf(stderr, "lensd: %s line %u failed: %s\n", client.c_str(), result.failedLine,
                     result.failure.c_str());
    }
}
