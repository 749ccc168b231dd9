#pragma once

#include <filesystem>

namespace launcher::testing {

enum class WriteOrder { AsListed, Reversed };

// A small client folder with what publishing must keep: subfolders, an executable, a read-only
// file, an empty file and an empty folder, UTF-8 names, links to a folder and to a file
// (one climbing with ".." but staying inside), and an HD map file that must stay out.
// `order` changes only the order things are created in, and with it the listing order.
void write_sample_client(const std::filesystem::path& root,
                         WriteOrder order = WriteOrder::AsListed);

}  // namespace launcher::testing
