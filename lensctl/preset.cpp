/*
 * Carries out the preset commands as HTTP requests to the camera service. RunPreset checks the
 * words and the URL, logs in when a credentials file is given, sends one request for the verb and
 * turns the answer into output and an exit status. Service holds the base URL and the token: LogIn
 * has to come before the request, because Ask adds the token to what it sends afterwards. Failing
 * to get an answer and getting a refusal are kept apart throughout, as they end in different
 * statuses.
 */
#include "lensctl/preset.h"

#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "lensctl/exit_status.h"

namespace {

constexpr long kConnectTimeoutSeconds = 3;
constexpr long kTimeoutSeconds = 70;  // a recall's script may sleep up to 60 s
constexpr std::size_t kLongestName = 32;
constexpr std::size_t kLongestAnswer = 1 << 20;

const char kUsage[] = "preset: use lensctl preset list, or save|go|delete NAME, or rename NAME NEW";

struct Answer {
    long status = 0;
    std::string body;
};

// One deleter for both libcurl types, chosen by overload, so that every way out of Ask frees the
// handle and the header list.
struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// libcurl calls this for each piece of the body, possibly many times for one answer. Returning
// fewer bytes than were offered makes the transfer fail, so an answer over 1048576 bytes ends as
// an error in Ask, not as a cut-off body.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* to) {
    auto* body = static_cast<std::string*>(to);
    if (body->size() + size * count > kLongestAnswer) {
        return 0;  // a service does not answer this much: stop reading
    }
    body->append(data, size * count);
    return size * count;
}

// Names go into the URL path without escaping, so this set must stay free of characters with a
// meaning there, such as '/', '?' and '%'. The letters are listed so that the locale has no say in
// it.
bool ValidName(const std::string& name) {
    return !name.empty() && name.size() <= kLongestName &&
           name.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") ==
               std::string::npos;
}

// The service's own words for a refusal, or the status alone.
std::string Why(const Answer& answer) {
    // With exceptions turned off, a body that is not JSON parses to a value that is no object, and
    // the status is used: "the service answered 404".
    const nlohmann::json parsed = nlohmann::json::parse(answer.body, nullptr, false);
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string()) {
        return parsed["error"].get<std::string>();
    }
    return "the service answered " + std::to_string(answer.status);
}

class Service {
  public:
    explicit Service(const ServiceOptions& o) : url_(o.url) {
        while (!url_.empty() && url_.back() == '/') {
            url_.pop_back();
        }
    }

    // One request; nullopt (having said why) when the service cannot be reached.
    std::optional<Answer> Ask(const char* method, const std::string& path, const std::string& body,
                              const std::string& userPassword = "") {
        std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
        std::unique_ptr<curl_slist, CurlFree> headers;
        const auto add = [&](const std::string& h) {
            // Appending returns the head of the list. release hands the old list over without
            // freeing it, and reset takes the result back.
            headers.reset(curl_slist_append(headers.release(), h.c_str()));
        };
        if (!body.empty()) {
            add("Content-Type: application/json");
        }
        if (!bearer_.empty()) {
            add("Authorization: Bearer " + bearer_);
        }
        Answer answer;
        char error[CURL_ERROR_SIZE] = "";
        const std::string url = url_ + path;
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method);
        // libcurl keeps only a pointer to the body, so the caller's string has to live until the
        // transfer ends. The size is given as well, so an empty body is sent with length 0.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        if (std::string(method) == "GET") {
            // Setting the post fields has turned the request into one with a body; this turns it
            // back, so that a GET carries none.
            curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
        }
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, kTimeoutSeconds);
        // Keeps libcurl from using signals for its timeouts.
        curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
        if (!userPassword.empty()) {
            curl_easy_setopt(curl.get(), CURLOPT_USERPWD, userPassword.c_str());
        }
        const CURLcode result = curl_easy_perform(curl.get());
        if (result != CURLE_OK) {
            std::fprintf(stderr,
                         "lensctl: preset: cannot reach the camera service at %s: %s; is lensd "
                         "running there? (--service URL or LENSCTL_SERVICE)\n",
                         url_.c_str(), error[0] != '\0' ? error : curl_easy_strerror(result));
            return std::nullopt;
        }
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
        return answer;
    }

    // Trades USER:PASSWORD for a bearer token, since the presets take no password itself.
    int LogIn(const std::string& userPassword) {
        const std::optional<Answer> answer = Ask("POST", "/api/v1/tokens", "", userPassword);
        if (!answer) {
            return kExitService;
        }
        const nlohmann::json parsed = nlohmann::json::parse(answer->body, nullptr, false);
        // Only a 201 with a token in text form counts as a login; anything else ends as a refusal,
        // before a preset is touched.
        if (answer->status != 201 || !parsed.is_object() || !parsed.contains("token") ||
            !parsed["token"].is_string()) {
            std::fprintf(stderr, "lensctl: preset: the service refused the credentials: %s\n",
                         Why(*answer).c_str());
            return kExitRefused;
        }
        bearer_ = parsed["token"].get<std::string>();
        return kExitOk;
    }

  private:
    std::string url_;
    // Empty until LogIn succeeds. While it is empty, requests go out without a bearer header.
    std::string bearer_;
};

// The first line of the file that is not blank or a comment, which must be USER:PASSWORD.
std::optional<std::string> ReadCredentials(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    // A file that cannot be opened skips the loop and gives nullopt, as does one with only blank
    // lines and comments.
    while (file && std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line[0] != '#') {
            // The first line that counts decides: without a colon the file is refused, and later
            // lines are not searched.
            return line.find(':') == std::string::npos ? std::nullopt : std::optional(line);
        }
    }
    return std::nullopt;
}

int Refused(const std::string& what, const Answer& answer) {
    std::fprintf(stderr, "lensctl: preset %s: %s\n", what.c_str(), Why(answer).c_str());
    // The service answers 502 when the command failed on the bus, which gets the same status as a
    // bus failure in lensctl itself; a 404, for example, gives kExitRefused.
    return answer.status == 502 ? kExitBus : kExitRefused;
}

// Prints a recall's frames as --verbose prints frames.
void PrintFrames(const Answer& answer) {
    const nlohmann::json parsed = nlohmann::json::parse(answer.body, nullptr, false);
    // An answer without a list of frames prints nothing. The status was accepted before this call,
    // so the recall still counts as done.
    if (!parsed.is_object() || !parsed.contains("frames") || !parsed["frames"].is_array()) {
        return;
    }
    for (const nlohmann::json& frame : parsed["frames"]) {
        if (frame.is_object() && frame.value("hex", nlohmann::json()).is_string()) {
            std::printf("%s  %s\n", frame["hex"].get<std::string>().c_str(),
                        frame.value("words", std::string()).c_str());
        }
    }
}

}  // namespace

int RunPreset(const std::vector<std::string>& words, const ServiceOptions& options) {
    // 1. The words, checked before the service is asked anything.
    const std::string verb = words.empty() ? "" : words[0];
    // The counts include the verb: list 1, rename 3, the others 2. An unknown verb also gets 2
    // here and is turned away by known.
    const std::size_t wanted = verb == "list" ? 1 : verb == "rename" ? 3 : 2;
    const bool known =
        verb == "list" || verb == "save" || verb == "go" || verb == "rename" || verb == "delete";
    if (!known || words.size() != wanted) {
        std::fprintf(stderr, "lensctl: %s\n", kUsage);
        return kExitUsage;
    }
    // Starts after the verb, so rename has both its old and its new name checked.
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (!ValidName(words[i])) {
            std::fprintf(stderr,
                         "lensctl: preset %s: '%s' is not a preset name: 1 to 32 letters, digits, "
                         "- or _\n",
                         verb.c_str(), words[i].c_str());
            return kExitUsage;
        }
    }
    // The scheme must be written out, so "localhost:8080" is refused here with a hint instead of
    // failing later in libcurl.
    if (options.url.compare(0, 7, "http://") != 0 && options.url.compare(0, 8, "https://") != 0) {
        std::fprintf(stderr, "lensctl: --service %s: give the service as http://HOST:PORT\n",
                     options.url.c_str());
        return kExitUsage;
    }

    // 2. Credentials, where given.
    Service service(options);
    // Without a credentials file no login is tried, and the request goes out with no token.
    if (!options.credentialsFile.empty()) {
        const std::optional<std::string> userPassword = ReadCredentials(options.credentialsFile);
        if (!userPassword) {
            std::fprintf(stderr,
                         "lensctl: --credentials %s: cannot read a USER:PASSWORD line from it\n",
                         options.credentialsFile.c_str());
            return kExitUsage;
        }
        if (const int status = service.LogIn(*userPassword); status != kExitOk) {
            return status;
        }
    }

    // 3. The request.
    const std::string path = words.size() > 1 ? "/api/v1/presets/" + words[1] : "/api/v1/presets";
    std::optional<Answer> answer;
    if (verb == "list") {
        answer = service.Ask("GET", path, "");
    } else if (verb == "save") {
        answer = service.Ask("PUT", path, "");
    } else if (verb == "go") {
        answer = service.Ask("POST", path + "/recall", "");
    } else if (verb == "rename") {
        answer = service.Ask("PATCH", path, nlohmann::json{{"name", words[2]}}.dump());
    } else {
        answer = service.Ask("DELETE", path, "");
    }
    if (!answer) {
        return kExitService;
    }
    // Redirects are not followed, so a 3xx answer lands here too and is reported as a refusal.
    if (answer->status < 200 || answer->status > 299) {
        return Refused(verb + (words.size() > 1 ? " " + words[1] : ""), *answer);
    }

    // 4. What it did.
    if (verb == "list") {
        const nlohmann::json parsed = nlohmann::json::parse(answer->body, nullptr, false);
        if (parsed.is_object() && parsed.contains("presets") && parsed["presets"].is_array()) {
            for (const nlohmann::json& p : parsed["presets"]) {
                const nlohmann::json slot = p.value("slot", nlohmann::json());
                // A preset without a slot number keeps an empty column, so the names line up: slot
                // 3 prints as "3", two blanks and the name.
                std::printf("%-2s %s\n",
                            slot.is_number() ? std::to_string(slot.get<int>()).c_str() : "",
                            p.value("name", std::string()).c_str());
            }
        }
    } else if (verb == "go") {
        PrintFrames(*answer);
    }
    return kExitOk;
}
