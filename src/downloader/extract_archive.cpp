/*
 * Hands the unpacking to the blocking pool and turns whatever the task throws into a failed
 * Status.
 */
#include "downloader/extract_archive.hpp"

#include <fmt/format.h>

#include <exception>

#include "base/blocking_pool.hpp"
#include "downloader/zip/extract_zip.hpp"

namespace launcher::downloader {

Status extract_archive(const std::filesystem::path& archive, const std::filesystem::path& dest) {
  try {
    // get() rethrows here what the task threw, so the catches below see it.
    return blocking_pool().submit([archive, dest] { return extract_zip(archive, dest); }).get();
  } catch (const std::exception& error) {
    return fail(fmt::format("Extraction task failed: {}", error.what()));
  } catch (...) {
    return fail("Extraction task failed: unknown error");
  }
}

}  // namespace launcher::downloader
