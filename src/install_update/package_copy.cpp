/*
 * Copies one regular file in blocks of 64 KiB and applies the size limit twice: to the size fstat
 * reports, before the target is created, and to the running count while reading. Type and size
 * come from the open descriptor, so they describe the very file that is read. A source that cannot
 * be opened or is of the wrong kind or size ends as REFUSED, trouble while copying as
 * SYSTEM_ERROR. A failed copy leaves its partial target for the caller to remove.
 */
#include "install_update/package_copy.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <span>
#include <string>
#include <system_error>

#include "base/unique_fd.hpp"
#include "base/write_all.hpp"

namespace launcher::install_update {
namespace {

// 3145728 gives "3 MiB", while 3145729 is no whole number of MiB and gives "3145729 bytes".
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
  return bytes % MIB == 0 ? fmt::format("{} MiB", bytes / MIB) : fmt::format("{} bytes", bytes);
}

}  // namespace

Checked<void> copy_package(const std::filesystem::path& from, const std::filesystem::path& to,
                           std::uint64_t max_bytes) {
  const auto why = [] { return std::generic_category().message(errno); };
  // A FIFO must not hold us.
  const UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) return refuse(REFUSED, fmt::format("cannot open {}: {}", from.string(), why()));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return refuse(REFUSED, fmt::format("{} is not a regular file", from.string()));
  }
  const std::string too_large =
      fmt::format("{} is larger than {}", from.string(), size_text(max_bytes));
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return refuse(REFUSED, too_large);
  ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);

  // O_EXCL makes the open fail when the name already exists, so the bytes go into a file created
  // here.
  const UniqueFd out(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return refuse(SYSTEM_ERROR, fmt::format("cannot create {}: {}", to.string(), why()));
  std::array<std::byte, std::size_t{1} << 16> block{};
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(SYSTEM_ERROR, fmt::format("cannot read {}: {}", from.string(), why()));
    if (n == 0) break;
    // The file may grow while we read it.
    copied += static_cast<std::uint64_t>(n);
    // Tested before the block is written, so the target never grows past max_bytes.
    if (copied > max_bytes) return refuse(REFUSED, too_large);
    if (const auto written =
            write_all(out.get(), std::span(block.data(), static_cast<std::size_t>(n)));
        written) {
      return refuse(SYSTEM_ERROR,
                    fmt::format("cannot write {}: {}", to.string(), written.message()));
    }
  }
  // Some write errors show up only when the data is flushed, so success is not reported before
  // that.
  if (::fsync(out.get()) != 0) {
    return refuse(SYSTEM_ERROR, fmt::format("cannot write {}: {}", to.string(), why()));
  }
  return {};
}

}  // namespace launcher::install_update
