/*
 * Builds the answers in one place: Refuse and Continue both go through Answer and so share its
 * headers, version and keep-alive, while PathSegment picks one piece out of a request's target.
 */
#include "http_answer.h"

#include <boost/beast/http/field.hpp>

#include "api_json.h"

namespace http = boost::beast::http;

Response Answer(const Request& request, http::status status, std::string body, std::string_view type) {
    Response response{status, request.version()};
    response.set(http::field::server, "lensd");
    response.set(http::field::content_type, type);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    // Sets Content-Length from the body, so it must come after the body is in place.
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

std::string PathSegment(const Request& request, std::size_t index) {
    std::string_view path = request.target();
    path = path.substr(0, path.find('?'));
    // For /api/v1/presets/x?y=1 and index 2 the passes see api, v1, then presets. An empty segment
    // between two slashes still counts as one.
    for (std::size_t i = 0; !path.empty(); ++i) {
        path.remove_prefix(1);  // the slash
        const std::string_view segment = path.substr(0, path.find('/'));
        if (i == index) {
            return std::string(segment);
        }
        path.remove_prefix(segment.size());
    }
    return "";
}
