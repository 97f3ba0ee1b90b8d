/*
 * Answers the HTTP requests that list, save, recall, rename and delete presets. A handler that
 * needs a name takes it from the path through NameIn, calls service.presets and maps the outcome
 * to a status with a JSON body or a refusal. The store locks within each call, so another client
 * may change a preset between two calls made here. Recall also runs the preset's lines as a
 * script.
 */
#include <boost/beast/http/status.hpp>

#include "api_handlers.h"
#include "api_json.h"
#include "http_answer.h"

namespace http = boost::beast::http;

namespace {

// /api/v1/presets/NAME: the name is the path's fourth segment.
constexpr std::size_t kNameSegment = 3;
// Puts into words the rule that Presets::ValidName applies; the two have to change together.
constexpr const char* kBadName = "a preset's name is 1 to 32 characters from A-Z, a-z, 0-9, _ and -";

Reply Unknown(const Request& request, const std::string& name) {
    return Refuse(request, http::status::not_found, "no preset named '" + name + "'");
}

Reply StoreFailed(const Request& request, const std::string& error) {
    return Refuse(request, http::status::internal_server_error, "the presets were not saved: " + error);
}

// The name in the path, or the refusal of a name no preset can have.
std::optional<std::string> NameIn(const Request& request, Reply* refusal) {
    // *refusal is written only when the result is empty, so callers return it in that case alone.
    std::string name = PathSegment(request, kNameSegment);
    if (!Presets::ValidName(name)) {
        *refusal = Refuse(request, http::status::bad_request, kBadName);
        return std::nullopt;
    }
    return name;
}

}  // namespace

Reply AnswerPresetList(const Request& request, const std::optional<Caller>&, const std::string&,
                       ServiceContext& service) {
    return Reply{Answer(request, http::status::ok, PresetListJson(service.presets.List()))};
}

Reply AnswerPresetSave(const Request& request, const std::optional<Caller>&, const std::string&,
                       ServiceContext& service) {
    Reply refusal;
    const std::optional<std::string> name = NameIn(request, &refusal);
    if (!name) {
        return refusal;
    }
    Preset saved;
    std::string error;
    // Save strips the drives and speeds from what Told() gives, so the answer is built from saved,
    // the preset as stored.
    const Presets::Outcome outcome = service.presets.Save(*name, service.bus.Told(), &saved, &error);
    switch (outcome) {
        case Presets::Outcome::kNew:
        case Presets::Outcome::kReplaced:
            // A new preset gives 201, one that replaced another of the same name 200.
            return Reply{Answer(request,
                                outcome == Presets::Outcome::kNew ? http::status::created : http::status::ok,
                                PresetJson(saved, service.presets.Slot(*name)))};
        // A conflict, like the full store below: the request is well formed and can succeed once
        // the state has changed.
        case Presets::Outcome::kNothingKnown:
            return Refuse(request, http::status::conflict,
                          "nothing to save: the module has not been told any setting yet");
        case Presets::Outcome::kFull:
            return Refuse(request, http::status::conflict,
                          "there are " + std::to_string(Presets::kMost) + " presets: delete one first");
        case Presets::Outcome::kFailed:
            return StoreFailed(request, error);
        // Of Save's outcomes only kBadName is left, and NameIn has already refused such names.
        default:
            return Refuse(request, http::status::bad_request, kBadName);
    }
}

Reply AnswerPresetRecall(const Request& request, const std::optional<Caller>& caller, const std::string&,
                         ServiceContext& service) {
    Reply refusal;
    const std::optional<std::string> name = NameIn(request, &refusal);
    if (!name) {
        return refusal;
    }
    // No value means there is no such preset, which is kept apart from a preset that yields no
    // lines.
    const std::optional<std::vector<std::string>> lines = service.presets.Recall(*name);
    if (!lines) {
        return Unknown(request, *name);
    }
    std::string script;
    for (const std::string& line : *lines) {
        script += line + "\n";
    }
    // *caller is read without a test, so this handler must be called with a caller present.
    return RunLines(request, script, *caller);
}

Reply AnswerPresetRename(const Request& request, const std::optional<Caller>&, const std::string&,
                         ServiceContext& service) {
    Reply refusal;
    const std::optional<std::string> name = NameIn(request, &refusal);
    if (!name) {
        return refusal;
    }
    std::string to, error;
    if (!ParseRenameBody(request.body(), &to)) {
        return Refuse(request, http::status::bad_request, "the body must be {\"name\": \"NEW\"}");
    }
    // NameIn checked the path's name, but not the new one from the body: Rename checks that, and a
    // bad one ends in the default case as a 400.
    switch (service.presets.Rename(*name, to, &error)) {
        case Presets::Outcome::kDone: {
            Preset renamed;
            std::size_t slot = 0;
            // Rename has released the store's lock by now, so the preset is looked up afresh for
            // its content and slot.
            if (service.presets.Get(to, &renamed, &slot)) {
                return Reply{Answer(request, http::status::ok, PresetJson(renamed, slot))};
            }
            return Unknown(request, to);  // deleted at once by another client
        }
        case Presets::Outcome::kUnknown:
            return Unknown(request, *name);
        case Presets::Outcome::kExists:
            return Refuse(request, http::status::conflict, "a preset named '" + to + "' exists");
        case Presets::Outcome::kFailed:
            return StoreFailed(request, error);
        default:
            return Refuse(request, http::status::bad_request, kBadName);
    }
}

Reply AnswerPresetDelete(const Request& request, const std::optional<Caller>&, const std::string&,
                         ServiceContext& service) {
    Reply refusal;
    const std::optional<std::string> name = NameIn(request, &refusal);
    if (!name) {
        return refusal;
    }
    std::string error;
    switch (service.presets.Delete(*name, &error)) {
        case Presets::Outcome::kDone:
            return Reply{Answer(request, http::status::no_content, "")};
        case Presets::Outcome::kUnknown:
            return Unknown(request, *name);
        // Only kFailed is left, since Delete has no outcome of its own for a malformed name.
        default:
            return StoreFailed(request, error);
    }
}
