#ifndef VV_LENSD_API_HANDLERS_H
#define VV_LENSD_API_HANDLERS_H

#include <optional>
#include <string>

#include "request_handler.h"

// The answers of the routes beyond the picture and the credentials, one file for each
// concern; request_handler.cpp routes to them once the caller may ask.
using Handler = Reply (*)(const Request&, const std::optional<Caller>&, const std::string& address,
                          ServiceContext&);

// command_requests.cpp: POST and DELETE /api/v1/command, POST /api/v1/hold.
Reply AnswerCommand(const Request&, const std::optional<Caller>&, const std::string&, ServiceContext&);
Reply AnswerCancel(const Request&, const std::optional<Caller>&, const std::string&, ServiceContext&);
Reply AnswerHold(const Request&, const std::optional<Caller>&, const std::string&, ServiceContext&);
// Runs operator-language lines as a command would (a preset's recall).
Reply RunLines(const Request& request, const std::string& text, const Caller& caller);

// preset_requests.cpp: /api/v1/presets and /api/v1/presets/NAME[/recall].
Reply AnswerPresetList(const Request&, const std::optional<Caller>&, const std::string&, ServiceContext&);
Reply AnswerPresetSave(const Request&, const std::optional<Caller>&, const std::string&, ServiceContext&);
Reply AnswerPresetRecall(const Request&, const std::optional<Caller>&, const std::string&, ServiceContext&);
Reply AnswerPresetRename(const Request&, const std::optional<Caller>&, const std::string&, ServiceContext&);
Reply AnswerPresetDelete(const Request&, const std::optional<Caller>&, const std::string&, ServiceContext&);

#endif
