#include "request_handler.h"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <optional>
#include <string_view>

#include "api_json.h"

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kCookieName = "lensd_session";
// The sleeps of one script add up to this at most, so that no client holds the bus for long.
constexpr double kLongestSleepSeconds = 60;

// Who sent a request, once the credentials are checked.
struct Caller {
    Session session;
};

struct Route {
    http::verb method;
    std::string_view path;
    bool needsCaller;      // false: anyone may ask (the login)
    Role role;             // the least role that may ask
    bool basicAccepted;    // for clients that can send nothing else (players, integrations)
    bool changesState;     // so a browser's Origin must be the service's own
    Reply (*answer)(const Request&, const std::optional<Caller>&, const std::string& address,
                    ServiceContext&);
};

Response Answer(const Request& request, http::status status, std::string body,
                std::string_view type = "application/json") {
    Response response{status, request.version()};
    response.set(http::field::server, "lensd");
    response.set(http::field::content_type, type);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

Reply Refuse(const Request& request, http::status status, const std::string& why) {
    return Reply{Answer(request, status, ErrorJson(why))};
}

Reply Continue(const Request& request, Continuation then) {
    Reply reply{Answer(request, http::status::ok, "")};
    reply.then = then;
    return reply;
}

Reply AnswerStream(const Request& request, const std::optional<Caller>&, const std::string&,
                   ServiceContext&) {
    return Continue(request, Continuation::kStream);
}

Reply AnswerSnapshot(const Request& request, const std::optional<Caller>&, const std::string&,
                     ServiceContext&) {
    return Continue(request, Continuation::kSnapshot);
}

Reply AnswerState(const Request& request, const std::optional<Caller>&, const std::string&,
                  ServiceContext& service) {
    return Reply{Answer(request, http::status::ok, ToJson(service.state()))};
}

std::string CookieValue(std::string_view header) {
    std::string value;
    while (!header.empty()) {
        const std::size_t end = header.find(';');
        std::string_view pair = header.substr(0, end);
        while (!pair.empty() && pair.front() == ' ') {
            pair.remove_prefix(1);
        }
        if (pair.substr(0, kCookieName.size() + 1) == std::string(kCookieName) + "=") {
            value = std::string(pair.substr(kCookieName.size() + 1));
        }
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    }
    return value;
}

std::string SessionCookie(const std::string& token, long maxAge) {
    return std::string(kCookieName) + "=" + token + "; Path=/; Max-Age=" + std::to_string(maxAge) +
           "; HttpOnly; SameSite=Strict";
}

// A failed password check: the answer is held back longer after each failure.
Reply Unauthorised(const Request& request, const std::string& address, ServiceContext& service,
                   bool basic) {
    Reply reply = Refuse(request, http::status::unauthorized, "wrong user name or password");
    if (basic) {
        reply.response.set(http::field::www_authenticate, "Basic realm=\"lensd\", charset=\"UTF-8\"");
    }
    reply.delay = service.throttle.Failed(address);
    return reply;
}

Reply AnswerLogin(const Request& request, const std::optional<Caller>&, const std::string& address,
                  ServiceContext& service) {
    std::string name, password;
    if (!ParseLogin(request.body(), &name, &password)) {
        return Refuse(request, http::status::bad_request,
                      "the body must be {\"user\": ..., \"password\": ...}");
    }
    const std::optional<User> user = service.users.Check(name, password);
    if (!user) {
        return Unauthorised(request, address, service, false);
    }
    service.throttle.Succeeded(address);
    Reply reply{Answer(request, http::status::ok, UserJson(user->name, RoleName(user->role)))};
    const std::string token = service.sessions.Open(*user, TokenKind::kCookie);
    const long maxAge = std::chrono::seconds(kSessionLifetime).count();
    reply.response.set(http::field::set_cookie, SessionCookie(token, maxAge));
    return reply;
}

Reply AnswerLogout(const Request& request, const std::optional<Caller>&, const std::string&,
                   ServiceContext& service) {
    service.sessions.Close(CookieValue(request[http::field::cookie]));
    Reply reply{Answer(request, http::status::no_content, "")};
    reply.response.set(http::field::set_cookie, SessionCookie("", 0));
    return reply;
}

Reply AnswerTokens(const Request& request, const std::optional<Caller>& caller, const std::string&,
                   ServiceContext& service) {
    const User user{caller->session.user, caller->session.role, ""};
    const std::string token = service.sessions.Open(user, TokenKind::kBearer);
    const long lifetime = std::chrono::seconds(kSessionLifetime).count();
    return Reply{Answer(request, http::status::created, TokenJson(token, RoleName(user.role), lifetime))};
}

Reply AnswerCommand(const Request& request, const std::optional<Caller>&, const std::string&,
                    ServiceContext&) {
    const std::string_view type = request[http::field::content_type];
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
    CheckedScript checked = CheckScript(text);
    if (!checked.parserErrors.empty()) {
        return Reply{Answer(request, http::status::bad_request, ScriptErrorJson(checked.parserErrors))};
    }
    if (!checked.refusal.empty()) {
        return Refuse(request, http::status::bad_request, checked.refusal);
    }
    Reply reply = Continue(request, Continuation::kCommand);
    reply.script = std::move(checked.lines);
    return reply;
}

Reply AnswerWebSocket(const Request& request, const std::optional<Caller>& caller, const std::string&,
                      ServiceContext&) {
    if (!boost::beast::websocket::is_upgrade(request)) {
        Reply reply = Refuse(request, http::status::upgrade_required, "this is a WebSocket");
        reply.response.set(http::field::upgrade, "websocket");
        return reply;
    }
    Reply reply = Continue(request, Continuation::kWebSocket);
    reply.mayCommand = caller && caller->session.role == Role::kOperator;
    return reply;
}

const Route kRoutes[] = {
    {http::verb::get, "/stream.mjpg", true, Role::kViewer, true, false, AnswerStream},
    {http::verb::get, "/snapshot.jpg", true, Role::kViewer, true, false, AnswerSnapshot},
    {http::verb::get, "/api/v1/state", true, Role::kViewer, false, false, AnswerState},
    {http::verb::post, "/api/v1/login", false, Role::kViewer, false, true, AnswerLogin},
    {http::verb::post, "/api/v1/logout", false, Role::kViewer, false, true, AnswerLogout},
    {http::verb::post, "/api/v1/tokens", true, Role::kViewer, true, true, AnswerTokens},
    {http::verb::post, "/api/v1/command", true, Role::kOperator, false, true, AnswerCommand},
    // Commands come over it, so its Origin is checked like a state-changing request's.
    {http::verb::get, "/ws", true, Role::kViewer, false, true, AnswerWebSocket},
};

std::optional<std::string> DecodeBasic(std::string_view encoded) {
    namespace base64 = boost::beast::detail::base64;
    std::string decoded(base64::decoded_size(encoded.size()), '\0');
    const auto sizes = base64::decode(decoded.data(), encoded.data(), encoded.size());
    if (encoded.find_first_not_of('=', sizes.second) != std::string_view::npos) {
        return std::nullopt;
    }
    decoded.resize(sizes.first);
    return decoded;
}

// The caller by the credentials the request carries, or the refusal to send.
std::optional<Caller> Identify(const Request& request, const Route& route, const std::string& address,
                               ServiceContext& service, Reply* refusal) {
    if (!service.credentialsRequired) {
        return Caller{Session{"local", Role::kOperator}};
    }
    const std::string_view authorization = request[http::field::authorization];
    constexpr std::string_view kBearer = "Bearer ", kBasic = "Basic ";
    if (authorization.substr(0, kBearer.size()) == kBearer) {
        if (auto session = service.sessions.Find(std::string(authorization.substr(kBearer.size())),
                                                 TokenKind::kBearer)) {
            return Caller{*session};
        }
        *refusal = Refuse(request, http::status::unauthorized, "the token is unknown or expired");
        return std::nullopt;
    }
    if (route.basicAccepted && authorization.substr(0, kBasic.size()) == kBasic) {
        const auto wait = service.throttle.Wait(address);
        if (wait > std::chrono::steady_clock::duration::zero()) {
            *refusal = Refuse(request, http::status::too_many_requests,
                              "too many failed logins: wait and try again");
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
            refusal->response.set(http::field::retry_after, std::to_string(seconds));
            return std::nullopt;
        }
        const std::optional<std::string> pair = DecodeBasic(authorization.substr(kBasic.size()));
        const std::size_t colon = pair ? pair->find(':') : std::string::npos;
        if (colon != std::string::npos) {
            if (auto user = service.users.Check(pair->substr(0, colon), pair->substr(colon + 1))) {
                service.throttle.Succeeded(address);
                return Caller{Session{user->name, user->role}};
            }
        }
        *refusal = Unauthorised(request, address, service, true);
        return std::nullopt;
    }
    const std::string cookie = CookieValue(request[http::field::cookie]);
    if (!cookie.empty()) {
        if (auto session = service.sessions.Find(cookie, TokenKind::kCookie)) {
            return Caller{*session};
        }
    }
    *refusal = Refuse(request, http::status::unauthorized, "credentials needed");
    if (route.basicAccepted) {
        refusal->response.set(http::field::www_authenticate, "Basic realm=\"lensd\", charset=\"UTF-8\"");
    }
    return std::nullopt;
}

}  // namespace

Reply HandleRequest(const Request& request, const std::string& clientAddress,
                    ServiceContext& service) {
    // 1. The Host must name this machine, whoever asks.
    const std::string_view host = request[http::field::host];
    if (host.empty()) {
        return Refuse(request, http::status::bad_request, "the request names no Host");
    }
    if (!service.guard.HostAllowed(host)) {
        return Refuse(request, http::status::misdirected_request,
                      "this service is not reached by that name; see --allow-host");
    }

    // 2. The path and method; nothing else is served, least of all files.
    std::string_view path = request.target();
    path = path.substr(0, path.find('?'));
    const Route* route = nullptr;
    std::string allowed;
    for (const Route& candidate : kRoutes) {
        if (candidate.path == path) {
            allowed += (allowed.empty() ? "" : ", ") + std::string(http::to_string(candidate.method));
            if (candidate.method == request.method()) {
                route = &candidate;
            }
        }
    }
    if (allowed.empty()) {
        return Refuse(request, http::status::not_found, "no such resource");
    }
    if (route == nullptr) {
        Reply reply = Refuse(request, http::status::method_not_allowed, "method not allowed here");
        reply.response.set(http::field::allow, allowed);
        return reply;
    }

    // 3. Another site's page may not act through the operator's browser.
    if (route->changesState && !service.guard.OriginAllowed(request[http::field::origin], host)) {
        return Refuse(request, http::status::forbidden, "requests from that Origin are refused");
    }

    // 4. Credentials and role.
    std::optional<Caller> caller;
    if (route->needsCaller) {
        Reply refusal;
        caller = Identify(request, *route, clientAddress, service, &refusal);
        if (!caller) {
            return refusal;
        }
        if (route->role == Role::kOperator && caller->session.role != Role::kOperator) {
            return Refuse(request, http::status::forbidden, "an operator's credentials are needed");
        }
    }
    return route->answer(request, caller, clientAddress, service);
}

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
        checked.refusal = "the sleeps add up to more than 60 s; send the script in parts";
    }
    return checked;
}

Response CommandAnswer(const Request& request, const CommandResult& result) {
    return Answer(request, result.ok ? http::status::ok : http::status::bad_gateway,
                  CommandJson(result));
}

Response ParserRefusal(unsigned status, const std::string& why) {
    Response response{static_cast<http::status>(status), 11};
    response.set(http::field::server, "lensd");
    response.set(http::field::content_type, "application/json");
    response.keep_alive(false);
    response.body() = ErrorJson(why);
    response.prepare_payload();
    return response;
}
