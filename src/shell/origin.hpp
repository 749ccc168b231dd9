#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/permissions.hpp"

namespace launcher::shell {

// The program's own secure scheme; the page lives at velmora://localhost/.
inline constexpr std::string_view ASSET_SCHEME = "velmora";
inline constexpr std::string_view ASSET_ORIGIN = "velmora://localhost";

// Local when `uri` lies under `trusted_origin` (scheme, host and port exactly, then a path);
// everything else, including look-alike hosts, is remote.
ContentOrigin classify_origin(std::string_view uri, std::string_view trusted_origin);

// The web view's cross-origin allow-list pattern for the host of an http or https `url`, on any
// port (WebKit's patterns cannot name one): "https://api.example/*". None for anything else,
// and none for a host that is not a plain name or address.
std::optional<std::string> cross_origin_pattern(std::string_view url);

}  // namespace launcher::shell
