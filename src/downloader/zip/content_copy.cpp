/*
 * Drains a content source into one fixed buffer.
 */
#include "downloader/zip/content_copy.hpp"

#include <climits>

namespace launcher::downloader::zip {

Result<std::string> read_link_target(ByteSource& content) {
  std::string target(PATH_MAX, '\0');
  std::size_t length = 0;
  for (;;) {
    auto got = content.read(
        {reinterpret_cast<std::uint8_t*>(target.data()) + length, target.size() - length});
    if (!got) return tl::unexpected(got.error());
    if (*got == 0) break;
    length += *got;
    // Failing on a full buffer also keeps the next read from passing an empty span, whose 0 would
    // look like the end.
    if (length == target.size()) return fail("link target is longer than the system allows");
  }
  target.resize(length);
  return target;
}

}  // namespace launcher::downloader::zip
