#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace launcher::downloader::zip {

// The components of a "/"-separated path, without empty and "." ones.
std::vector<std::string_view> path_components(std::string_view path);

// Names ending in "/" or "\" are directory entries.
bool is_directory_name(std::string_view name);

// The components of an entry name taken relative to the destination, or none when the name is
// unsafe: it holds a NUL byte, starts at the root, or its ".." components climb above the
// destination at some point. ".." components that stay inside are kept.
std::optional<std::vector<std::string_view>> safe_components(std::string_view name);

// Whether a link placed `depth` directories below the destination may point to `target`: the
// target is relative and, followed from the link's directory, never climbs above the
// destination. ".." may only lead the target: after a name it could step back out of a
// directory that another link redirects (x -> "." makes "x/.." the destination's parent).
bool link_target_stays_inside(std::string_view target, std::size_t depth);

}  // namespace launcher::downloader::zip
