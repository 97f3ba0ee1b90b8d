/*
 * Turns HTTP requests about camera commands into checked scripts, cancellations and lease
 * renewals. A script is not run here: RunLines returns a Reply that carries the parsed lines and
 * the client, and CommandAnswer later turns the bus worker's result into the response. Cancelling
 * and renewing are answered on the spot.
 */
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

#include "api_handlers.h"
#include "api_json.h"
#include "http_answer.h"

namespace http = boost::beast::http;

namespace {
// The sleeps of one script add up to this at most, so that no client holds the bus for long.
constexpr double kLongestSleepSeconds = 60;
}  // namespace

// Parser errors and a refusal are kept apart because they are answered in different forms. The
// caller must check both before using the lines.
CheckedScript CheckScript(const std::string& text) {
    CheckedScript checked;
    checked.lines = control::ParseScript(text, "command", checked.parserErrors);
    if (!checked.parserErrors.empty()) {
        return checked;
    }
    double sleeps = 0;
    for (const control::ScriptLine& line : checked.lines) {
        sleeps += line.operation.sleepSeconds.value_or(0);
    }
    if (checked.lines.empty()) {
        checked.refusal = "no command given";
    } else if (sleeps > kLongestSleepSeconds) {
        // Exactly 60 s still passes: two sleeps of 30 s are accepted, 30 s and 30.5 s are refused.
        checked.refusal = "the sleeps add up to more than 60 s; send the script in parts";
    }
    return checked;
}

Reply RunLines(const Request& request, const std::string& text, const Caller& caller) {
    CheckedScript checked = CheckScript(text);
    if (!checked.parserErrors.empty()) {
        return Reply{Answer(request, http::status::bad_request, ScriptErrorJson(checked.parserErrors))};
    }
    if (!checked.refusal.empty()) {
        return Refuse(request, http::status::bad_request, checked.refusal);
    }
    // The client's name travels with the script, so that the bus worker can tell whose earlier
    // script this one replaces.
    Reply reply = Continue(request, Continuation::kCommand);
    reply.script = std::move(checked.lines);
    reply.client = caller.client;
    return reply;
}

Reply AnswerCommand(const Request& request, const std::optional<Caller>& caller, const std::string&,
                    ServiceContext&) {
    const std::string_view type = request[http::field::content_type];
    // Parameters are cut off: "text/plain; charset=utf-8" becomes "text/plain". Without a
    // semicolon find gives npos and the whole value is kept.
    const std::string_view mediaType = type.substr(0, type.find(';'));
    std::string text;
    if (mediaType == "text/plain") {
        text = request.body();
    } else if (mediaType == "application/json") {
        if (!ParseScriptBody(request.body(), &text)) {
            return Refuse(request, http::status::bad_request,
                          "the body must be {\"script\": \"one command a line\"}");
        }
    } else {
        return Refuse(request, http::status::unsupported_media_type,
                      "send the commands as text/plain or application/json");
    }
    // The caller must hold a value by this point, as it is dereferenced here.
    return RunLines(request, text, *caller);
}

Reply AnswerCancel(const Request& request, const std::optional<Caller>& caller, const std::string&,
                   ServiceContext& service) {
    // Having nothing to cancel is no error: the answer is still 200, with a count of 0.
    return Reply{Answer(request, http::status::ok, CancelJson(service.bus.Cancel(caller->client)))};
}

Reply AnswerHold(const Request& request, const std::optional<Caller>&, const std::string&,
                 ServiceContext& service) {
    std::string lease;
    if (!ParseLeaseBody(request.body(), &lease)) {
        return Refuse(request, http::status::bad_request, "the body must be {\"lease\": \"ID\"}");
    }
    // Renewing only extends a lease that is still held. It cannot bring back a drive, so after a
    // 404 the client has to send its command again.
    if (!service.leases.Renew(lease)) {
        return Refuse(request, http::status::not_found,
                      "no such lease: its drives have stopped (it ran out, or a command stopped them)");
    }
    return Reply{Answer(request, http::status::ok, LeaseJson(lease, service.leases.Length().count()))};
}

Response CommandAnswer(const Request& request, const CommandResult& result, const std::string& lease) {
    // Cancellation is tested first, so a script cut short answers 409 whatever ok says. A script
    // that failed on the bus gives 502, as the request itself was in order.
    const http::status status = !result.cancelled.empty() ? http::status::conflict
                                : result.ok               ? http::status::ok
                                                          : http::status::bad_gateway;
    return Answer(request, status, CommandJson(result, lease));
}
