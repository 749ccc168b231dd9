/*
 * Builds a publication under a temporary name beside its target and moves it into place with one
 * rename. Creation first refuses targets that must not be replaced, then makes the temporary
 * folder; the caller fills it through path() and commits. The staging path doubles as the
 * ownership mark: while it is not empty, the destructor deletes whatever folder has that name, be
 * it an abandoned draft or the publication just swapped out.
 */
#include "publish/staged_folder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "publish/path_within.hpp"

namespace launcher::publish {
namespace {

namespace fs = std::filesystem;

[[nodiscard]] Status check_output(const fs::path& src, const fs::path& out,
                                  std::string_view marker) {
  std::error_code error;
  const fs::path real_src = fs::canonical(src, error);
  if (error) return fail(fmt::format("cannot resolve {}: {}", src.string(), error.message()));
  // The output may not exist yet, which canonical would reject; the weak form resolves the part
  // that does.
  const fs::path real_out = fs::weakly_canonical(fs::absolute(out), error);
  if (error) return fail(fmt::format("cannot resolve {}: {}", out.string(), error.message()));
  // Both directions matter: output inside the source would mix into what is being published, and
  // source inside the output would be removed with the old folder.
  if (path_is_within(real_out, real_src) || path_is_within(real_src, real_out)) {
    return fail(
        fmt::format("the output folder {} and the source {} overlap", out.string(), src.string()));
  }

  // Does not follow a link, so an output path that is itself a link is refused below as not a
  // folder.
  const fs::file_status status = fs::symlink_status(out, error);
  // Tested before `error`, because a missing path can set that as well and is a valid case here.
  if (status.type() == fs::file_type::not_found) return {};
  if (error) return fail(fmt::format("cannot look at {}: {}", out.string(), error.message()));
  if (status.type() != fs::file_type::directory) {
    return fail(fmt::format("{} exists and is not a folder", out.string()));
  }
  const bool empty = fs::is_empty(out, error);
  if (error) return fail(fmt::format("cannot list {}: {}", out.string(), error.message()));
  if (!empty && !fs::exists(out / marker, error)) {
    return fail(
        fmt::format("{} is not empty and holds no {}: not replacing a folder that is not a "
                    "publication",
                    out.string(), marker));
  }
  return {};
}

}  // namespace

Result<StagedFolder> StagedFolder::create(const fs::path& src, const fs::path& out,
                                          std::string_view marker) {
  // "site/client/" and "site/client/." name the same folder as "site/client".
  fs::path target = fs::absolute(out).lexically_normal();
  // A trailing slash survives normalising and leaves the file name empty; the parent path is then
  // the folder itself. For "/" the name stays empty and the next line refuses it.
  if (target.filename().empty()) target = target.parent_path();
  if (target.filename().empty()) return fail(fmt::format("{} names no folder", out.string()));
  if (auto ok = check_output(src, target, marker); !ok) return fail(ok.error());
  const fs::path parent = target.parent_path();
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return fail(fmt::format("cannot create {}: {}", parent.string(), error.message()));

  // For /srv/site/client this is /srv/site/.client.tmp-XXXXXX, where mkdtemp overwrites the X's in
  // place. Sharing the parent matters because a rename cannot cross file systems.
  std::string pattern = (parent / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail(
        fmt::format("cannot create a folder beside {}: {}", target.string(), std::strerror(errno)));
  }
  // mkdtemp makes it private; a published folder is for everyone to read.
  ::chmod(pattern.c_str(), 0755);
  return StagedFolder(pattern, target);
}

// The source's staging path is emptied explicitly, since a moved-from path need not be empty and
// its destructor would then delete the folder.
StagedFolder::StagedFolder(StagedFolder&& other) noexcept
    : staging_(std::exchange(other.staging_, {})), out_(std::move(other.out_)) {}

StagedFolder::~StagedFolder() {
  if (staging_.empty()) return;
  std::error_code ignored;
  fs::remove_all(staging_, ignored);
}

// Call it once, after the last write: a second call after an exchange would swap the old
// publication back. On failure the staging path is kept, so the destructor removes the draft.
Status StagedFolder::commit() {
  std::error_code error;
  const bool replacing = fs::symlink_status(out_, error).type() != fs::file_type::not_found;
  // RENAME_EXCHANGE swaps the two folders atomically; a plain rename cannot replace a folder
  // that has content.
  const int status =
      replacing ? ::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, out_.c_str(), RENAME_EXCHANGE)
                : ::rename(staging_.c_str(), out_.c_str());
  if (status != 0) {
    return fail(fmt::format("cannot move the publication into {}: {}", out_.string(),
                            std::strerror(errno)));
  }
  // The plain rename used up the temporary name, so the destructor has nothing left to remove.
  if (!replacing) staging_.clear();
  // After the swap the temporary name holds the old publication, which the destructor removes.
  return {};
}

}  // namespace launcher::publish
