#ifndef VV_LENSD_COMMAND_LOG_H
#define VV_LENSD_COMMAND_LOG_H

#include <string>
#include <vector>

#include "bus_worker.h"
#include "request_handler.h"

// With -v, each command a client sends and each frame it put on the bus, one line each, on
// stderr (the journal). Only the operator language's words and frames: never a credential.
void LogScript(const ServiceContext& service, const std::string& client,
               const std::vector<control::ScriptLine>& script);
void LogResult(const ServiceContext& service, const std::string& client, const CommandResult& result);

#endif
