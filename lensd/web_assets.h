#ifndef VV_LENSD_WEB_ASSETS_H
#define VV_LENSD_WEB_ASSETS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The page's files, built into the binary (lensd/web/embed.cmake), so nothing is served from disk.
struct WebAsset {
    std::string_view path;  // "/" for the page itself
    std::string_view type;  // Content-Type
    std::string_view plain;
    std::string_view gzipped;
    std::string_view tag;  // from the contents; the ETag adds the encoding
};

extern const WebAsset kWebAssets[];
extern const std::size_t kWebAssetCount;

// The asset served at path, or nullptr.
const WebAsset* FindWebAsset(std::string_view path);

// An asset's answer, free of the HTTP library so a test reads it plainly: 200 with the body or
// 304 when the client holds this very version.
struct AssetAnswer {
    unsigned status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string_view body;
};
AssetAnswer AnswerForAsset(const WebAsset& asset, std::string_view acceptEncoding,
                           std::string_view ifNoneMatch);

#endif
