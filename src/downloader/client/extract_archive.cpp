/*
 * Runs both forms of zip extraction on the blocking pool and turns whatever the job throws into a
 * failed Status, so callers have one kind of error to handle.
 */
#include "downloader/client/extract_archive.hpp"

#include <fmt/format.h>

#include <exception>

#include "base/blocking_pool.hpp"
#include "downloader/zip/extract_zip.hpp"

namespace launcher::downloader {

namespace {

template <class Job>
[[nodiscard]] Status on_blocking_pool(Job job) {
  try {
    return blocking_pool().submit(std::move(job)).get();
  } catch (const std::exception& error) {
    return fail(fmt::format("Extraction task failed: {}", error.what()));
  } catch (...) {
    return fail("Extraction task failed: unknown error");
  }
}

}  // namespace

Status extract_archive(const std::filesystem::path& archive, const std::filesystem::path& dest,
                       const PlacedCallback& placed) {
  return on_blocking_pool([archive, dest, &placed] { return extract_zip(archive, dest, placed); });
}

Status extract_archive(const std::filesystem::path& archive, const zip::CheckedTail& directory,
                       const std::filesystem::path& dest,
                       const std::vector<std::uint64_t>& indices) {
  // Everything can be captured by reference because get() in on_blocking_pool holds this frame
  // until the job has ended; returning earlier would leave the references dangling.
  return on_blocking_pool([&] { return extract_zip(archive, directory, dest, indices); });
}

}  // namespace launcher::downloader
