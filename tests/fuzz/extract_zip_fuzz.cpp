// libFuzzer target over extract_zip. Besides the sanitizers, it checks that nothing is ever
// created, written, removed or re-moded outside the destination: every such call our code makes
// is intercepted (linked with --wrap) and its target resolved through /proc, and after each run
// the folder around the destination must hold nothing else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "downloader/zip/extract_zip.hpp"

namespace fs = std::filesystem;

namespace {

// The folder is made once, on the first call, and is shared by every run in this process. mkdtemp
// fills in the X's of the pattern in place. The result is made canonical because check_at and
// __wrap_fchmod compare it with paths read from /proc, which have their links resolved; a temp
// folder reached through a link would otherwise never match.
fs::path& base() {
  static fs::path path = [] {
    std::string pattern = (fs::temp_directory_path() / "velmora-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::canonical(pattern);
  }();
  // Registered once the path exists, so that it runs before the path is destroyed.
  static const bool removed_at_exit = std::atexit([] {
                                        std::error_code ec;
                                        // The error_code overload keeps a failed clean-up from
                                        // throwing while the process exits.
                                        fs::remove_all(base(), ec);
                                      }) == 0;
  static_cast<void>(removed_at_exit);
  return path;
}

fs::path work() { return base() / "work"; }
fs::path dest() { return work() / "a" / "b" / "dest"; }

[[noreturn]] void escaped(std::string_view what, const std::string& where) {
  std::fprintf(stderr, "extraction touched %s outside the destination: %s\n",
               std::string(what).c_str(), where.c_str());
  std::abort();
}

// Gives an empty string when the link can't be read. inside_dest refuses an empty path, so an
// unknown descriptor counts as an escape.
std::string fd_path(int fd) {
  std::array<char, 4096> buffer{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  return n < 0 ? std::string() : std::string(buffer.data(), static_cast<std::size_t>(n));
}

bool inside_dest(const std::string& path) {
  const std::string root = dest().string();
  // The added slash keeps siblings out: with a root of /t/dest, /t/dest/x is inside but /t/dest2
  // is not.
  return path == root || path.starts_with(root + "/");
}

// A name created or changed in the directory `dirfd`: the directory must be the destination or
// below it, and the name one plain component.
void check_at(std::string_view what, int dirfd, const char* name) {
  const std::string dir = dirfd == AT_FDCWD ? fs::current_path().string() : fd_path(dirfd);
  const std::string_view component(name);
  // A name with a slash is refused even if it would end up inside, because its earlier components
  // could be links; this also covers absolute names. ".." has no slash and needs its own test.
  if (!inside_dest(dir) || component.find('/') != std::string_view::npos || component == "..") {
    escaped(what, dir + "/" + std::string(component));
  }
}

const std::array<std::string_view, 9> MESSAGES = {
    "Failed to open zip: ",
    "Invalid zip archive: ",
    "Zip entry error: ",
    "Failed to create dir: ",
    "Failed to create parent dir: ",
    "Failed to read symlink target: ",
    "Failed to create symlink: ",
    "Failed to create file: ",
    "Failed to extract file: ",
};

// The walk doesn't follow directory links, so a link inside the destination is judged by where it
// lies, not by where it points. The two parent folders are expected; input.zip lies in base(),
// above the walked folder.
void check_tree() {
  for (auto it = fs::recursive_directory_iterator(work()); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string path = it->path().string();
    const std::string on_the_way[] = {(work() / "a").string(), (work() / "a" / "b").string()};
    if (path != on_the_way[0] && path != on_the_way[1] && !inside_dest(path)) {
      escaped("a file", path);
    }
  }
}

}  // namespace

extern "C" {

// With --wrap, the linker sends calls of openat to __wrap_openat and binds __real_openat to the
// original. The names must keep this form and C linkage to be found.
int __real_openat(int dirfd, const char* name, int flags, ...);
int __real_mkdirat(int dirfd, const char* name, mode_t mode);
int __real_symlinkat(const char* target, int dirfd, const char* name);
int __real_unlinkat(int dirfd, const char* name, int flags);
int __real_fchmod(int fd, mode_t mode);

int __wrap_openat(int dirfd, const char* name, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  // Opens that only read pass unchecked. O_TMPFILE needs write access, so the access flags cover
  // it.
  if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0) check_at("a file", dirfd, name);
  return __real_openat(dirfd, name, flags, mode);
}

int __wrap_mkdirat(int dirfd, const char* name, mode_t mode) {
  check_at("a directory", dirfd, name);
  return __real_mkdirat(dirfd, name, mode);
}

int __wrap_symlinkat(const char* target, int dirfd, const char* name) {
  // Only the place of the link is checked, not its target. A later write through the link is
  // caught by the resolved path of its directory.
  check_at("a link", dirfd, name);
  return __real_symlinkat(target, dirfd, name);
}

int __wrap_unlinkat(int dirfd, const char* name, int flags) {
  check_at("a removal", dirfd, name);
  return __real_unlinkat(dirfd, name, flags);
}

int __wrap_fchmod(int fd, mode_t mode) {
  if (!inside_dest(fd_path(fd))) escaped("a mode", fd_path(fd));
  return __real_fchmod(fd, mode);
}

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::error_code ec;
  // Each run starts from an empty tree, so that nothing found later comes from an earlier input.
  // Only the parents are made again; the destination itself is absent when extraction starts.
  fs::remove_all(work(), ec);
  fs::create_directories(work() / "a" / "b");
  const fs::path archive = base() / "input.zip";
  {
    // The inner scope closes the stream, so the whole archive is on disk before extract_zip opens
    // it.
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const launcher::Status status = launcher::downloader::extract_zip(archive, dest());
  if (!status) {
    bool known = false;
    for (const std::string_view message : MESSAGES) {
      // A refusal is fine, but its text must start with an entry of MESSAGES; a new kind of error
      // in extract_zip needs its prefix added there.
      known = known || status.error().starts_with(message);
    }
    if (!known) {
      std::fprintf(stderr, "unexpected error text: %s\n", status.error().c_str());
      std::abort();
    }
  }
  // Runs after a refusal too, since an extraction that fails midway may already have left entries
  // behind.
  check_tree();
  return 0;
}

}  // extern "C"
