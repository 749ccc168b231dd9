/*
 * Creates a uniquely named file inside a fresh private folder and ties both to one object. The
 * folder path doubles as the ownership mark: whichever object holds a non-empty dir_ removes the
 * folder and its contents.
 */
#include "updater/private_temp_file.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace launcher::updater {

Result<PrivateTempFile> PrivateTempFile::create(std::string_view suffix) {
  std::error_code ec;
  const auto base = std::filesystem::temp_directory_path(ec);
  if (ec) return fail("cannot create the update download file: " + ec.message());
  std::string dir = (base / "velmora-update-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {  // mode 0700
    return fail("cannot create the update download file: " +
                std::generic_category().message(errno));
  }
  std::string name = dir + "/package-XXXXXX" + std::string(suffix);
  // mkstemps must be told the suffix length to find the X's before it: 4 for ".deb".
  UniqueFd fd(::mkstemps(name.data(), static_cast<int>(suffix.size())));  // mode 0600
  if (!fd) {
    // Saved first, because removing the still empty folder may overwrite errno.
    const int err = errno;
    std::filesystem::remove(dir, ec);
    return fail("cannot create the update download file: " + std::generic_category().message(err));
  }
  return PrivateTempFile(std::move(dir), std::move(name), std::move(fd));
}

PrivateTempFile::PrivateTempFile(std::filesystem::path dir, std::filesystem::path path, UniqueFd fd)
    : dir_(std::move(dir)), path_(std::move(path)), fd_(std::move(fd)) {}

// The paths are emptied explicitly, so the moved-from object's destructor returns early instead of
// deleting the folder the new owner uses.
PrivateTempFile::PrivateTempFile(PrivateTempFile&& other) noexcept
    : dir_(std::exchange(other.dir_, {})),
      path_(std::exchange(other.path_, {})),
      fd_(std::move(other.fd_)) {}

PrivateTempFile::~PrivateTempFile() {
  fd_.reset();
  if (dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// Ownership is given up before closing, so the destructor does not close the same descriptor
// number again, even after an error.
bool PrivateTempFile::close() { return ::close(fd_.release()) == 0; }

}  // namespace launcher::updater
