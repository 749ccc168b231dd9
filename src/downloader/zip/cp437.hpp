#pragma once

#include <string>
#include <string_view>

namespace launcher::downloader::zip {

// Decodes IBM code page 437, the ZIP format's encoding for names not flagged as UTF-8. The lower
// half is ASCII, control characters included, as in the usual text mapping of the code page.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace launcher::downloader::zip
