/*
 * Makes sure the work root exists and belongs to this user alone, then creates a uniquely named
 * folder in it. A root that was already there passes through the same tests as a new one, and one
 * with the wrong owner or mode is refused, not repaired.
 */
#include "install_update/work_folder.hpp"

#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace launcher::install_update {

Checked<std::filesystem::path> make_run_folder(const std::filesystem::path& work_root) {
  const auto why = [] { return std::generic_category().message(errno); };
  if (::mkdir(work_root.c_str(), 0700) != 0 && errno != EEXIST) {
    return refuse(SYSTEM_ERROR, fmt::format("cannot create {}: {}", work_root.string(), why()));
  }
  struct stat st {};
  // lstat does not follow a link, so a link to a folder fails the S_ISDIR test.
  if (::lstat(work_root.c_str(), &st) != 0) {
    return refuse(SYSTEM_ERROR, fmt::format("cannot examine {}: {}", work_root.string(), why()));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return refuse(REFUSED, fmt::format("{} is not a folder of {} alone", work_root.string(),
                                       ::geteuid() == 0 ? "root" : "this user"));
  }
  // mkdtemp replaces the six X characters in place, so the text must be writable.
  std::string folder = (work_root / "update-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    return refuse(SYSTEM_ERROR,
                  fmt::format("cannot create a folder in {}: {}", work_root.string(), why()));
  }
  return std::filesystem::path(folder);
}

}  // namespace launcher::install_update
