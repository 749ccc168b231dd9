/*
 * Wraps the flush calls of the operating system and builds an atomic file replacement on them. The
 * order carries the guarantee: content reaches the disk before the rename makes it visible, and
 * the folder is flushed last so that the rename itself survives.
 */
#include "base/durable_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <span>

#include "base/unique_fd.hpp"
#include "base/write_all.hpp"

namespace launcher {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code write_flushed(const std::filesystem::path& file, std::string_view content) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return last_error();
  if (auto error = write_all(fd.get(), std::as_bytes(std::span(content)))) return error;
  if (::fsync(fd.get()) != 0) return last_error();
  // release() gives up ownership first, so the descriptor is not closed twice, and an error
  // reported by close still reaches the caller.
  if (::close(fd.release()) != 0) return last_error();
  return {};
}

}  // namespace

std::error_code sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The error is captured before `fd` is destroyed, whose close could change errno.
  if (!fd || ::fsync(fd.get()) != 0) return last_error();
  return {};
}

std::error_code sync_file_system(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd || ::syncfs(fd.get()) != 0) return last_error();
  return {};
}

std::error_code replace_file_durably(const std::filesystem::path& path, std::string_view content,
                                     const std::filesystem::path& temp) {
  std::error_code error = write_flushed(temp, content);
  if (!error && std::rename(temp.c_str(), path.c_str()) != 0) error = last_error();
  // Covers a failed write as well as a failed rename; `path` still holds its old content in both
  // cases.
  if (error) {
    ::unlink(temp.c_str());
    return error;
  }
  // A bare name such as "state.json" has no parent, so the current folder is flushed. An error
  // from here comes after the rename: the new file is already in place.
  return sync_folder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
}

}  // namespace launcher
