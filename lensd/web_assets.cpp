/*
 * Finds a built-in page file by its exact path and works out the answer to a request for it. The
 * request's Accept-Encoding picks the plain or the gzipped bytes, that choice goes into the ETag,
 * and the ETag is then compared with If-None-Match to decide between 200 and 304. The answer's
 * body is a view of the asset's own bytes, so nothing is copied and the asset must outlive it.
 */
#include "web_assets.h"

#include <algorithm>

namespace {

// The page loads nothing from elsewhere and runs no inline script; no other site may frame it.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' blob:; connect-src 'self'; script-src 'self'; "
    "style-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Calls each(item) for the comma-separated items of a header, trimmed.
template <typename Each>
void ForEachItem(std::string_view header, Each each) {
    // A comma at the end gives no extra item, since the rest is then empty, but "a,,b" does pass
    // an empty one to each.
    while (!header.empty()) {
        const auto comma = header.find(',');
        each(Trim(header.substr(0, comma)));
        header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    }
}

// Whether Accept-Encoding takes gzip: named (or "*") without q=0.
bool TakesGzip(std::string_view acceptEncoding) {
    bool takes = false;
    ForEachItem(acceptEncoding, [&](std::string_view item) {
        const auto semicolon = item.find(';');
        const std::string_view name = Trim(item.substr(0, semicolon));
        if (name != "gzip" && name != "*") {
            return;
        }
        std::string_view q = semicolon == std::string_view::npos ? "" : item.substr(semicolon + 1);
        q = Trim(q);
        // Refused when only zeros and dots follow "q=": "q=0.000" is, "q=0.5" is not because of
        // the 5. Without a q the coding is taken.
        const bool refused =
            q.substr(0, 2) == "q=" && q.substr(2).find_first_not_of("0.") == std::string_view::npos;
        if (name == "gzip" || !takes) {
            takes = !refused;
        }
    });
    return takes;
}

bool Matches(std::string_view ifNoneMatch, const std::string& etag) {
    bool matches = false;
    ForEachItem(ifNoneMatch, [&](std::string_view item) {
        // If-None-Match compares weakly, so W/"abc" stands for "abc".
        if (item.substr(0, 2) == "W/") {
            item.remove_prefix(2);
        }
        matches = matches || item == "*" || item == etag;
    });
    return matches;
}

}  // namespace

const WebAsset* FindWebAsset(std::string_view path) {
    const WebAsset* end = kWebAssets + kWebAssetCount;
    const WebAsset* found =
        std::find_if(kWebAssets, end, [&](const WebAsset& a) { return a.path == path; });
    return found == end ? nullptr : found;
}

AssetAnswer AnswerForAsset(const WebAsset& asset, std::string_view acceptEncoding,
                           std::string_view ifNoneMatch) {
    const bool gzip = TakesGzip(acceptEncoding);
    // Each encoding has its own tag: abc gives "abc" plain and "abc-gz" gzipped, quotes included.
    // A client holding the plain copy that now takes gzip therefore gets a 200.
    const std::string etag = "\"" + std::string(asset.tag) + (gzip ? "-gz\"" : "\"");
    AssetAnswer answer{200, {}, gzip ? asset.gzipped : asset.plain};
    answer.headers = {{"Content-Type", std::string(asset.type)},
                      {"ETag", etag},
                      // Kept, but asked after each time: a new build's page is seen at once.
                      {"Cache-Control", "no-cache"},
                      {"Vary", "Accept-Encoding"},
                      {"Content-Security-Policy", kContentSecurityPolicy},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Referrer-Policy", "no-referrer"}};
    if (gzip) {
        answer.headers.emplace_back("Content-Encoding", "gzip");
    }
    if (Matches(ifNoneMatch, etag)) {
        // A 304 carries no body, but keeps the headers set above.
        answer.status = 304;
        answer.body = {};
    }
    return answer;
}
