#pragma once
// The custom scheme zeru://localhost/ that serves the embedded front end to the web views: every request is
// answered from the asset table, decompressed on the spot, with its media type; any other path is a 404.
//
// Threads: registered and served on the main thread (the web engine calls back there). The table is read
// only; it belongs to the application context.
#include <string>
#include <string_view>

#include "context/web_assets.hpp"

// The toolkit's own struct tags (reserved names, but theirs), declared so this header needs no toolkit
// include. NOLINTBEGIN(bugprone-reserved-identifier)
typedef struct _WebKitWebContext WebKitWebContext;
// NOLINTEND(bugprone-reserved-identifier)

namespace zz::shell {

inline constexpr std::string_view kScheme = "zeru";
inline constexpr std::string_view kOrigin = "zeru://localhost";

// The address of a page of the embedded front end ("index.html" -> "zeru://localhost/index.html").
[[nodiscard]] std::string page_url(std::string_view page);
// Whether `uri` is a page of the embedded front end.
[[nodiscard]] bool is_our_page(const char* uri);

// Registers the scheme on `web_context`, secure (so pages get the clipboard and other secure-context
// facilities) and CORS-enabled (module scripts load with crossorigin). `assets` must outlive the context.
void register_asset_scheme(WebKitWebContext* web_context, const context::WebAssetTable& assets);

}  // namespace zz::shell
