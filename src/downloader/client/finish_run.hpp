#pragma once

#include <cstddef>

#include "base/events.hpp"
#include "downloader/sync_context.hpp"

namespace launcher::downloader {

// How a run that leaves the installation current ends, whichever way it got there. This is
// where the HD map is synchronised: before "download-complete", so the page's completion comes
// after the HD map's own progress.

// Nothing was downloaded: the HD map (unless skipped), a "download-progress" of zeros, and a
// "download-complete" that counts no file.
DownloadComplete finish_up_to_date(const SyncContext& sync, HdmapMode hdmap);

// An update was installed: the HD map, then "download-complete" counting the manifest's
// `file_count` files, which is also returned.
DownloadComplete finish_installed(const SyncContext& sync, std::size_t file_count);

}  // namespace launcher::downloader
