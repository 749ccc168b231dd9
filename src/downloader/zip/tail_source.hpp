#pragma once

#include <zip.h>

#include "base/unique_fd.hpp"
#include "downloader/zip/zip_archive.hpp"

namespace launcher::downloader::zip {

// A libzip source that reads `file` before `tail.offset` and the held bytes from there to the
// end. Null, with `error` set, when it cannot be made; libzip owns it otherwise.
zip_source_t* tail_source(UniqueFd file, const CheckedTail& tail, zip_error_t* error);

}  // namespace launcher::downloader::zip
