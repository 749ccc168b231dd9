// libFuzzer target over the HD map manifest reader and the plain-name check that guards the HD
// map folder. A manifest it accepts must come back the same when written out and read again;
// the name check must agree with the path library on what is one plain component, and the
// manifest check must refuse exactly the names that are not plain or are the launcher's own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "downloader/hdmap/hdmap_manifest.hpp"

namespace {

using launcher::Json;
using launcher::downloader::check_plain_file_names;
using launcher::downloader::is_plain_file_name;
using launcher::downloader::is_reserved_hdmap_name;
using launcher::downloader::parse_hdmap_manifest;

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "HD map manifest reader: %s\n", what.c_str());
  std::abort();
}

// One relative component that names an entry of the folder itself.
bool one_plain_component(const std::string& name) {
  const std::filesystem::path path(name);
  return std::distance(path.begin(), path.end()) == 1 && !path.has_root_path() && name != "." &&
         name != ".." && name.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = parse_hdmap_manifest(text);
  if (!parsed) {
    if (parsed.error().empty()) broken("a refusal without a description");
    return 0;
  }
  const auto again =
      parse_hdmap_manifest(Json{{"rev", parsed->rev}, {"files", parsed->files}}.dump());
  if (!again) broken("its own output is refused: " + again.error());
  if (again->rev != parsed->rev || again->files != parsed->files) {
    broken("written out and read again, the manifest changed");
  }

  bool all_usable = true;  // plain, and not a name the launcher keeps for itself
  for (const auto& [path, entry] : parsed->files) {
    const bool plain = one_plain_component(path);
    if (is_plain_file_name(path) != plain) broken("plain name check disagrees on: " + path);
    all_usable = all_usable && plain && !is_reserved_hdmap_name(path);
  }
  const auto checked = check_plain_file_names(*parsed);
  if (static_cast<bool>(checked) != all_usable)
    broken("the manifest check disagrees with its names");
  return 0;
}
