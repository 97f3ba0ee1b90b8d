#ifndef VV_LENSD_HTTP_ANSWER_H
#define VV_LENSD_HTTP_ANSWER_H

#include <boost/beast/http/status.hpp>
#include <string>
#include <string_view>

#include "request_handler.h"

// The answers every handler builds: a JSON body (or another type), a refusal with its reason,
// or the go-ahead for what the connection does itself.
Response Answer(const Request& request, boost::beast::http::status status, std::string body,
                std::string_view type = "application/json");
Reply Refuse(const Request& request, boost::beast::http::status status, const std::string& why);
Reply Continue(const Request& request, Continuation then);

// The path's segment at index (from 0: "api" in /api/v1/presets/NAME), or "".
std::string PathSegment(const Request& request, std::size_t index);

#endif
