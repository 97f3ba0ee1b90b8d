/*
 * Turns one HTTP request into a Reply: a response to send, or word of how the connection goes on
 * instead. HandleRequest finds the row of kRoutes for the path and method, lets that row decide
 * which checks apply, and calls its handler last, so a handler can take the origin, the caller and
 * the role as settled. Identify makes the Caller from a bearer token, a Basic pair or the session
 * cookie. No state is kept here: sessions, users and the record of failed logins are reached
 * through the ServiceContext.
 */
#include "request_handler.h"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <optional>
#include <string_view>

#include "api_handlers.h"
#include "api_json.h"
#include "http_answer.h"
#include "web_assets.h"

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kCookieName = "lensd_session";
// One row of kRoutes. The rows fill it by position, so a field added or moved here has to be added
// or moved in each row too. The role is looked at only when needsCaller is true.
struct Route {
    http::verb method;
    std::string_view path;  // a * stands for one segment (a preset's name)
    bool needsCaller;      // false: anyone may ask (the login)
    Role role;             // the least role that may ask
    bool basicAccepted;    // for clients that can send nothing else (players, integrations)
    bool changesState;     // so a browser's Origin must be the service's own
    Handler answer;
};

Reply AnswerStream(const Request& request, const std::optional<Caller>&, const std::string&,
                   ServiceContext&) {
    return Continue(request, Continuation::kStream);
}

Reply AnswerSnapshot(const Request& request, const std::optional<Caller>&, const std::string&,
                     ServiceContext&) {
    return Continue(request, Continuation::kSnapshot);
}

// Asks for the state afresh on each request, so two polls in a row can differ.
Reply AnswerState(const Request& request, const std::optional<Caller>&, const std::string&,
                  ServiceContext& service) {
    return Reply{Answer(request, http::status::ok, ToJson(service.state()))};
}

// Walks the Cookie header pair by pair and gives the session's value, or an empty string if it is
// not there. From "a=1; lensd_session=abc" the first turn skips a=1, the second drops the leading
// space and yields abc. If the name comes twice, the last one wins.
std::string CookieValue(std::string_view header) {
    std::string value;
    while (!header.empty()) {
        const std::size_t end = header.find(';');
        std::string_view pair = header.substr(0, end);
        while (!pair.empty() && pair.front() == ' ') {
            pair.remove_prefix(1);
        }
        // The = is part of the comparison, so a longer name that merely begins with the same
        // letters does not match.
        if (pair.substr(0, kCookieName.size() + 1) == std::string(kCookieName) + "=") {
            value = std::string(pair.substr(kCookieName.size() + 1));
        }
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    }
    return value;
}

// HttpOnly keeps the token from the page's scripts, and SameSite=Strict keeps the browser from
// sending it with requests that other sites start. A maxAge of 0 makes the browser drop the cookie
// at once, which is how the logout uses it.
std::string SessionCookie(const std::string& token, long maxAge) {
    return std::string(kCookieName) + "=" + token + "; Path=/; Max-Age=" + std::to_string(maxAge) +
           "; HttpOnly; SameSite=Strict";
}

// A failed password check: the answer is held back longer after each failure.
Reply Unauthorised(const Request& request, const std::string& address, ServiceContext& service,
                   bool basic) {
    Reply reply = Refuse(request, http::status::unauthorized, "wrong user name or password");
    // The challenge makes a browser open its own password dialog. The login passes false here, so
    // that dialog does not cover the page's own form.
    if (basic) {
        reply.response.set(http::field::www_authenticate, "Basic realm=\"lensd\", charset=\"UTF-8\"");
    }
    reply.delay = service.throttle.Failed(address);
    return reply;
}

Reply AnswerLogin(const Request& request, const std::optional<Caller>&, const std::string& address,
                  ServiceContext& service) {
    std::string name, password;
    // A body that cannot be read is a bad request, not a failed login: it returns before the
    // throttle is told anything.
    if (!ParseLogin(request.body(), &name, &password)) {
        return Refuse(request, http::status::bad_request,
                      "the body must be {\"user\": ..., \"password\": ...}");
    }
    const std::optional<User> user = service.users.Check(name, password);
    if (!user) {
        return Unauthorised(request, address, service, false);
    }
    // Forgets the address's earlier failures, so its next mistake starts again from the shortest
    // delay.
    service.throttle.Succeeded(address);
    Reply reply{Answer(request, http::status::ok, UserJson(user->name, RoleName(user->role)))};
    const std::string token = service.sessions.Open(*user, TokenKind::kCookie);
    // The cookie is given the same lifetime as the entry that Open has just made: 12 hours, so
    // Max-Age=43200. Both run from the login and are not extended by use.
    const long maxAge = std::chrono::seconds(kSessionLifetime).count();
    reply.response.set(http::field::set_cookie, SessionCookie(token, maxAge));
    return reply;
}

// The route needs no caller, so a browser whose session has already expired can still log out:
// closing an unknown token removes nothing, and the cookie is cleared in either case.
Reply AnswerLogout(const Request& request, const std::optional<Caller>&, const std::string&,
                   ServiceContext& service) {
    service.sessions.Close(CookieValue(request[http::field::cookie]));
    Reply reply{Answer(request, http::status::no_content, "")};
    reply.response.set(http::field::set_cookie, SessionCookie("", 0));
    return reply;
}

Reply AnswerTokens(const Request& request, const std::optional<Caller>& caller, const std::string&,
                   ServiceContext& service) {
    // The caller can be dereferenced because the route sets needsCaller. The last field may stay
    // empty, since Open takes only the name and the role. The new token thus has the caller's own
    // role, never a higher one.
    const User user{caller->session.user, caller->session.role, ""};
    const std::string token = service.sessions.Open(user, TokenKind::kBearer);
    const long lifetime = std::chrono::seconds(kSessionLifetime).count();
    return Reply{Answer(request, http::status::created, TokenJson(token, RoleName(user.role), lifetime))};
}

Reply AnswerWebSocket(const Request& request, const std::optional<Caller>& caller, const std::string&,
                      ServiceContext&) {
    // A plain GET gets 426, and the Upgrade header tells the client which protocol to ask for.
    if (!boost::beast::websocket::is_upgrade(request)) {
        Reply reply = Refuse(request, http::status::upgrade_required, "this is a WebSocket");
        reply.response.set(http::field::upgrade, "websocket");
        return reply;
    }
    Reply reply = Continue(request, Continuation::kWebSocket);
    // Viewers may open the socket as well, so the role is passed on here for the connection to
    // decide whether commands are taken from it.
    reply.mayCommand = caller && caller->session.role == Role::kOperator;
    return reply;
}

// Serves one of the page's files. These are not in kRoutes, so the method is checked here. The
// request's encodings and its If-None-Match go to AnswerForAsset, whose status, headers and body
// are copied into the response.
Reply AnswerAsset(const Request& request, const WebAsset& asset) {
    if (request.method() != http::verb::get) {
        Reply reply = Refuse(request, http::status::method_not_allowed, "method not allowed here");
        reply.response.set(http::field::allow, "GET");
        return reply;
    }
    const AssetAnswer answer = AnswerForAsset(asset, request[http::field::accept_encoding],
                                              request[http::field::if_none_match]);
    Response response{static_cast<http::status>(answer.status), request.version()};
    response.set(http::field::server, "lensd");
    for (const auto& [name, value] : answer.headers) {
        response.set(name, value);
    }
    response.keep_alive(request.keep_alive());
    response.body() = std::string(answer.body);
    // Comes after the body is set, because it derives the length header from the body as it
    // stands.
    response.prepare_payload();
    return Reply{std::move(response)};
}

// Each pair of method and path stands here once, so the order of the rows does not matter. A path
// with several methods has a row for each, and HandleRequest gathers them for the Allow header. A
// row that changes something needs its second flag from the end set, or the Origin goes unchecked.
const Route kRoutes[] = {
    {http::verb::get, "/stream.mjpg", true, Role::kViewer, true, false, AnswerStream},
    {http::verb::get, "/snapshot.jpg", true, Role::kViewer, true, false, AnswerSnapshot},
    {http::verb::get, "/api/v1/state", true, Role::kViewer, false, false, AnswerState},
    {http::verb::post, "/api/v1/login", false, Role::kViewer, false, true, AnswerLogin},
    {http::verb::post, "/api/v1/logout", false, Role::kViewer, false, true, AnswerLogout},
    {http::verb::post, "/api/v1/tokens", true, Role::kViewer, true, true, AnswerTokens},
    {http::verb::post, "/api/v1/command", true, Role::kOperator, false, true, AnswerCommand},
    {http::verb::delete_, "/api/v1/command", true, Role::kOperator, false, true, AnswerCancel},
    {http::verb::post, "/api/v1/hold", true, Role::kOperator, false, true, AnswerHold},
    {http::verb::get, "/api/v1/presets", true, Role::kViewer, false, false, AnswerPresetList},
    {http::verb::put, "/api/v1/presets/*", true, Role::kOperator, false, true, AnswerPresetSave},
    {http::verb::patch, "/api/v1/presets/*", true, Role::kOperator, false, true, AnswerPresetRename},
    {http::verb::delete_, "/api/v1/presets/*", true, Role::kOperator, false, true, AnswerPresetDelete},
    {http::verb::post, "/api/v1/presets/*/recall", true, Role::kOperator, false, true, AnswerPresetRecall},
    // Commands come over it, so its Origin is checked like a state-changing request's.
    {http::verb::get, "/ws", true, Role::kViewer, false, true, AnswerWebSocket},
};

// Whether the path is the route's, a * standing for one segment that is not empty.
bool PathMatches(std::string_view pattern, std::string_view path) {
    while (!pattern.empty() && !path.empty()) {
        // The search starts at 1 to step over the leading slash, so each piece keeps its own:
        // "/api/v1/state" is compared as "/api", "/v1", "/state". On the last piece find gives
        // npos, and substr then takes all that is left.
        const std::size_t p = pattern.find('/', 1), q = path.find('/', 1);
        const std::string_view want = pattern.substr(0, p), got = path.substr(0, q);
        if (want != got && !(want == "/*" && got.size() > 1)) {
            return false;
        }
        pattern = p == std::string_view::npos ? std::string_view() : pattern.substr(p);
        path = q == std::string_view::npos ? std::string_view() : path.substr(q);
    }
    // Both must be used up: a path with a segment too many or too few, or with a trailing slash,
    // leaves something over in one of them.
    return pattern.empty() && path.empty();
}

// Decodes the part of the header after "Basic ", or gives nullopt if it is not base64. "YTo="
// becomes "a:": three characters are read, two bytes are written, and only the padding is left.
std::optional<std::string> DecodeBasic(std::string_view encoded) {
    namespace base64 = boost::beast::detail::base64;
    std::string decoded(base64::decoded_size(encoded.size()), '\0');
    const auto sizes = base64::decode(decoded.data(), encoded.data(), encoded.size());
    // The decoder stops at the first character it cannot use and reports how many it read. What
    // remains may be padding only; anything else means the text was malformed.
    if (encoded.find_first_not_of('=', sizes.second) != std::string_view::npos) {
        return std::nullopt;
    }
    decoded.resize(sizes.first);
    return decoded;
}

// The caller by the credentials the request carries, or the refusal to send.
std::optional<Caller> Identify(const Request& request, const Route& route, const std::string& address,
                               ServiceContext& service, Reply* refusal) {
    // Comes before any header is read: without users there is nothing to check against, so each
    // request is the same local operator, whatever credentials it carries.
    if (!service.credentialsRequired) {
        return Caller{Session{"local", Role::kOperator}, "local"};
    }
    const std::string_view authorization = request[http::field::authorization];
    constexpr std::string_view kBearer = "Bearer ", kBasic = "Basic ";
    // A bearer header settles the matter: a token that is not found is refused here, without
    // falling back on a cookie sent along with it.
    if (authorization.substr(0, kBearer.size()) == kBearer) {
        const std::string token(authorization.substr(kBearer.size()));
        if (auto session = service.sessions.Find(token, TokenKind::kBearer)) {
            // The prefix keeps the kinds of client apart, so a user's name can never equal a
            // token. Basic requests have no token and go by the user's name, so those of one user
            // count as one client.
            return Caller{*session, "token:" + token};
        }
        *refusal = Refuse(request, http::status::unauthorized, "the token is unknown or expired");
        return std::nullopt;
    }
    // On a route that does not accept it, a Basic header is passed over and the cookie below is
    // tried.
    if (route.basicAccepted && authorization.substr(0, kBasic.size()) == kBasic) {
        // Asked before the password is checked, so a guess made during the wait learns nothing,
        // even if it is right.
        const auto wait = service.throttle.Wait(address);
        if (wait > std::chrono::steady_clock::duration::zero()) {
            *refusal = Refuse(request, http::status::too_many_requests,
                              "too many failed logins: wait and try again");
            // Rounded up, so a wait of 300 ms is announced as 1 second and not as 0, which would
            // invite a retry that is still too early.
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
            refusal->response.set(http::field::retry_after, std::to_string(seconds));
            return std::nullopt;
        }
        const std::optional<std::string> pair = DecodeBasic(authorization.substr(kBasic.size()));
        // Splits at the first colon, so a password may contain colons: "ann:x:y" is the user ann
        // with the password x:y. Text that does not decode or has no colon leaves npos and counts
        // as a failed login below.
        const std::size_t colon = pair ? pair->find(':') : std::string::npos;
        if (colon != std::string::npos) {
            if (auto user = service.users.Check(pair->substr(0, colon), pair->substr(colon + 1))) {
                service.throttle.Succeeded(address);
                return Caller{Session{user->name, user->role}, "basic:" + user->name};
            }
        }
        *refusal = Unauthorised(request, address, service, true);
        return std::nullopt;
    }
    const std::string cookie = CookieValue(request[http::field::cookie]);
    if (!cookie.empty()) {
        if (auto session = service.sessions.Find(cookie, TokenKind::kCookie)) {
            return Caller{*session, "cookie:" + cookie};
        }
    }
    *refusal = Refuse(request, http::status::unauthorized, "credentials needed");
    if (route.basicAccepted) {
        refusal->response.set(http::field::www_authenticate, "Basic realm=\"lensd\", charset=\"UTF-8\"");
    }
    return std::nullopt;
}

}  // namespace

// The checks run in a fixed order, and the first that fails gives the answer: Host, path and
// method, Origin, credentials, role. A refused Origin thus costs no password check and adds
// nothing to the throttle.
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
    // Cuts off the query, so "/snapshot.jpg?t=5" finds the same row as "/snapshot.jpg". Without a
    // question mark the whole target stays.
    path = path.substr(0, path.find('?'));
    const Route* route = nullptr;
    std::string allowed;
    for (const Route& candidate : kRoutes) {
        if (PathMatches(candidate.path, path)) {
            // Gathers the methods of the rows whose path fits, whichever was asked for. A GET on
            // "/api/v1/command" ends with "POST, DELETE" and no route, which becomes a 405; an
            // empty list means that no row has the path.
            allowed += (allowed.empty() ? "" : ", ") + std::string(http::to_string(candidate.method));
            if (candidate.method == request.method()) {
                route = &candidate;
            }
        }
    }
    if (allowed.empty()) {
        // The page and its files, to anyone who names this machine: the page asks for the
        // login itself.
        if (const WebAsset* asset = FindWebAsset(path); asset != nullptr) {
            return AnswerAsset(request, *asset);
        }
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
        // The caller is known by now, so a viewer gets 403 and not 401: logging in again as the
        // same user would not help.
        if (route->role == Role::kOperator && caller->session.role != Role::kOperator) {
            return Refuse(request, http::status::forbidden, "an operator's credentials are needed");
        }
    }
    return route->answer(request, caller, clientAddress, service);
}

// There is no parsed request to take a version from, so the answer is HTTP/1.1 (the 11). The
// connection is not kept, since after a request that failed to parse nothing tells where the next
// one would begin.
Response ParserRefusal(unsigned status, const std::string& why) {
    Response response{static_cast<http::status>(status), 11};
    response.set(http::field::server, "lensd");
    response.set(http::field::content_type, "application/json");
    response.keep_alive(false);
    response.body() = ErrorJson(why);
    response.prepare_payload();
    return response;
}
