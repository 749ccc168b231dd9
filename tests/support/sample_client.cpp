/*
 * Writes a fixed tree of files, folders and symbolic links under a root. write_sample_client()
 * takes the list from sample_items(), reverses it when asked, and creates each item's parent
 * folders first, so that either order works.
 */
#include "support/sample_client.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/sample_content.hpp"
#include "support/temp_dir.hpp"

namespace launcher::testing {
namespace {

namespace fs = std::filesystem;

enum class Kind { File, Folder, Link };

struct Item {
  std::string path;
  Kind kind;
  std::string content;  // file content or link target
  std::uint32_t mode = 0644;
};

std::vector<Item> sample_items() {
  return {
      {"velm", Kind::File, "#!/bin/sh\necho velm\n", 0755},
      {"data/things/items.dat", Kind::File, sample_content(200'000, 1)},
      {"data/things/outfits.dat", Kind::File, sample_content(70'000, 2)},
      {"data/read-only.txt", Kind::File, "do not touch\n", 0444},
      {"data/empty.bin", Kind::File, ""},
      {"modules/\xc3\xa9t\xc3\xa9/na\xc3\xafve.lua", Kind::File, "return 1\n"},
      {"logs", Kind::Folder, ""},
      {"data/current", Kind::Link, "things"},
      {"bin/start", Kind::Link, "../velm"},
      {"data/hdmap/region.atlas", Kind::File, "published on its own"},
  };
}

}  // namespace

void write_sample_client(const fs::path& root, WriteOrder order) {
  std::vector<Item> items = sample_items();
  if (order == WriteOrder::Reversed) std::reverse(items.begin(), items.end());
  for (const Item& item : items) {
    const fs::path path = root / item.path;
    fs::create_directories(path.parent_path());
    switch (item.kind) {
      case Kind::File:
        // The content goes in before the mode, because an ordinary user could not open a 0444 file
        // for writing. chmod also sets the mode exactly, whatever the umask.
        write_file(path, item.content);
        ::chmod(path.c_str(), item.mode);
        break;
      case Kind::Folder:
        fs::create_directories(path);
        break;
      case Kind::Link:
        // The target need not exist yet: in reversed order data/current is created before
        // data/things.
        fs::create_symlink(item.content, path);
        break;
    }
  }
}

}  // namespace launcher::testing
