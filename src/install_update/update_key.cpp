/*
 * Reads a small key file and returns its content as base64 once it has passed three tests: the
 * owner and mode of the file, its size, and whether the encoded text parses as a minisign public
 * key. Owner and mode are read from the open descriptor, so replacing the path after the open does
 * not change which file is judged and read.
 */
#include "install_update/update_key.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "base/unique_fd.hpp"
#include "downloader/signature/minisign_files.hpp"

namespace launcher::install_update {
namespace {

// A public key file is two short lines; anything larger is not one.
constexpr std::size_t MAX_KEY_FILE_BYTES = 1024;

std::string base64(std::string_view bytes) {
  // The length libsodium gives includes the terminating NUL: 3 bytes need 5, four characters and
  // the NUL, which the resize below drops.
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

}  // namespace

Checked<std::string> read_update_key(const std::filesystem::path& file) {
  const auto cannot_read = [&](int err) {
    return refuse(SYSTEM_ERROR, fmt::format("cannot read the update key {}: {}", file.string(),
                                            std::generic_category().message(err)));
  };
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the S_ISREG test then turns down.
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return cannot_read(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return cannot_read(errno);
  // 022 are the write bits of group and others: mode 0644 passes, 0664 is refused.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    return refuse(REFUSED, fmt::format("the update key {} is not a file that only {} may change",
                                       file.string(), ::geteuid() == 0 ? "root" : "this user"));
  }
  // One byte above the limit, so a file that is too large shows as size 1025 without being read to
  // its end.
  std::array<char, MAX_KEY_FILE_BYTES + 1> buffer{};
  std::size_t size = 0;
  while (size < buffer.size()) {
    const ssize_t n = ::read(fd.get(), buffer.data() + size, buffer.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return cannot_read(errno);
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  const std::string_view text(buffer.data(), size);
  auto key = base64(text);
  if (size > MAX_KEY_FILE_BYTES || !signature::read_minisign_public_key(key)) {
    return refuse(REFUSED,
                  fmt::format("the update key {} is not a minisign public key", file.string()));
  }
  return key;
}

}  // namespace launcher::install_update
