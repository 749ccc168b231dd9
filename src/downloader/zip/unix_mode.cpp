#include "downloader/zip/unix_mode.hpp"

namespace launcher::downloader::zip {
namespace {

constexpr std::uint32_t FILE_TYPE_MASK = 0170000;
constexpr std::uint32_t SYMLINK_TYPE = 0120000;
constexpr std::uint32_t DIRECTORY_TYPE = 0040000;
constexpr std::uint32_t REGULAR_TYPE = 0100000;
constexpr std::uint32_t WRITE_BITS = 0222;

constexpr std::uint32_t DOS_READ_ONLY = 0x01;

}  // namespace

std::optional<std::uint32_t> unix_mode(std::uint8_t made_by, std::uint32_t external_attributes) {
  if (external_attributes == 0) return std::nullopt;
  switch (made_by) {
    case MADE_BY_UNIX: {
      // Writers that keep only MS-DOS bits leave the Unix half zero; applying that would take
      // every permission away, so it counts as no mode, as unzip and Python's zipfile treat it.
      const std::uint32_t mode = external_attributes >> 16;
      if (mode == 0) return std::nullopt;
      return mode;
    }
    case MADE_BY_MS_DOS: {
      std::uint32_t mode = (external_attributes & MS_DOS_DIRECTORY) != 0 ? DIRECTORY_TYPE | 0775
                                                                         : REGULAR_TYPE | 0664;
      if ((external_attributes & DOS_READ_ONLY) != 0) mode &= ~WRITE_BITS;
      return mode;
    }
    default:
      return std::nullopt;
  }
}

bool is_symlink_mode(std::uint32_t mode) { return (mode & FILE_TYPE_MASK) == SYMLINK_TYPE; }

}  // namespace launcher::downloader::zip
