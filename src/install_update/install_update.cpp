#include "install_update/install_update.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "base/removed_at_scope_end.hpp"
#include "base/unique_fd.hpp"
#include "downloader/digest/sha256.hpp"
#include "platform/run_program.hpp"

namespace launcher::install_update {
namespace {

namespace fs = std::filesystem;

int say(int status, std::string_view message) {
  std::fprintf(stderr, "%.*s%.*s\n", static_cast<int>(MESSAGE_PREFIX.size()), MESSAGE_PREFIX.data(),
               static_cast<int>(message.size()), message.data());
  return status;
}

std::string system_error(int err) { return std::generic_category().message(err); }

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The work root exists, is a real folder, and only its owner (us) may change or enter it.
int check_work_root(const fs::path& root) {
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
    return say(SYSTEM_ERROR,
               fmt::format("cannot create {}: {}", root.string(), system_error(errno)));
  }
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) {
    return say(SYSTEM_ERROR,
               fmt::format("cannot examine {}: {}", root.string(), system_error(errno)));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return say(REFUSED, fmt::format("{} is not a folder of {} alone", root.string(),
                                    ::geteuid() == 0 ? "root" : "this user"));
  }
  return INSTALLED;
}

// Copies the open package into `to`, digesting exactly the bytes written.
int copy_and_digest(int from, const fs::path& to, std::string& digest) {
  const UniqueFd out(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out)
    return say(SYSTEM_ERROR, fmt::format("cannot create {}: {}", to.string(), system_error(errno)));
  auto sha = downloader::Sha256::start();
  if (!sha) return say(SYSTEM_ERROR, sha.error());
  std::array<std::byte, 1 << 16> block{};
  for (;;) {
    const ssize_t n = ::read(from, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return say(SYSTEM_ERROR, fmt::format("cannot read the package: {}", system_error(errno)));
    if (n == 0) break;
    const std::span<const std::byte> piece(block.data(), static_cast<std::size_t>(n));
    sha->update(piece);
    for (auto rest = piece; !rest.empty();) {
      const ssize_t w = ::write(out.get(), rest.data(), rest.size());
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0)
        return say(SYSTEM_ERROR,
                   fmt::format("cannot write {}: {}", to.string(), system_error(errno)));
      rest = rest.subspan(static_cast<std::size_t>(w));
    }
  }
  if (::fsync(out.get()) != 0) {
    return say(SYSTEM_ERROR, fmt::format("cannot write {}: {}", to.string(), system_error(errno)));
  }
  auto done = sha->finish();
  if (!done) return say(SYSTEM_ERROR, done.error());
  digest = std::move(*done);
  return INSTALLED;
}

}  // namespace

int run(std::span<const std::string> args, const Settings& settings) {
  if (args.size() != 2) return say(USAGE, "usage: install-update PACKAGE SHA256");
  const fs::path package = args[0];
  const std::string& expected = args[1];
  if (!package.is_absolute() || package.extension() != ".deb") {
    return say(USAGE, fmt::format("{} is not the absolute path of a .deb file", package.string()));
  }
  if (!is_sha256_hex(expected)) {
    return say(USAGE, "the digest is not a SHA-256 in lower-case hexadecimal");
  }
  if (settings.require_root && ::geteuid() != 0) return say(REFUSED, "must be run as root");

  // Opened once, never through a link; a FIFO must not hold us.
  const UniqueFd from(::open(package.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!from) {
    return say(REFUSED, fmt::format("cannot open {}: {}", package.string(), system_error(errno)));
  }
  struct stat st {};
  if (::fstat(from.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return say(REFUSED, fmt::format("{} is not a regular file", package.string()));
  }
  ::fcntl(from.get(), F_SETFL, ::fcntl(from.get(), F_GETFL) & ~O_NONBLOCK);

  if (const int root = check_work_root(settings.work_root); root != INSTALLED) return root;
  std::string folder = (settings.work_root / "update-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    return say(SYSTEM_ERROR, fmt::format("cannot create a folder in {}: {}",
                                         settings.work_root.string(), system_error(errno)));
  }
  // A folder of this run's own under the work root, removed with everything in it at the end.
  const RemovedAtScopeEnd run_folder(folder);
  const fs::path copy = run_folder.path() / "package.deb";
  std::string digest;
  if (const int copied = copy_and_digest(from.get(), copy, digest); copied != INSTALLED)
    return copied;
  if (digest != expected) return say(REFUSED, "the package changed after it was verified");

  std::vector<std::string> argv = settings.installer;
  argv.push_back(copy.string());
  const auto status = platform::run_program(argv);
  if (!status) {
    return say(INSTALL_FAILED, fmt::format("cannot run {}: {}", argv[0], status.error()));
  }
  if (*status != 0) {
    return say(INSTALL_FAILED, fmt::format("{} ended with status {}", argv[0], *status));
  }
  return INSTALLED;
}

}  // namespace launcher::install_update
