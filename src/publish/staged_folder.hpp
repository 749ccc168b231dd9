#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace launcher::publish {

// A publication is written into a temporary sibling of its output folder and swapped in at
// the end, so a run that fails or is interrupted leaves the output folder as it was, and a
// server never sees a half-written one.
class StagedFolder {
 public:
  // Checks that `out` may be replaced: it does not exist, is empty, or holds `marker` (the
  // document a publication of this kind always writes), and it neither is nor holds nor lies
  // inside `src`. Then creates the temporary sibling (and missing parents of `out`).
  [[nodiscard]] static Result<StagedFolder> create(const std::filesystem::path& src,
                                                   const std::filesystem::path& out,
                                                   std::string_view marker);

  StagedFolder(StagedFolder&& other) noexcept;
  StagedFolder& operator=(StagedFolder&&) = delete;
  StagedFolder(const StagedFolder&) = delete;
  StagedFolder& operator=(const StagedFolder&) = delete;
  // Removes the temporary folder unless it was committed.
  ~StagedFolder();

  const std::filesystem::path& path() const { return staging_; }

  // Puts the temporary folder in place of `out` in one step and removes what was there.
  [[nodiscard]] Status commit();

 private:
  StagedFolder(std::filesystem::path staging, std::filesystem::path out)
      : staging_(std::move(staging)), out_(std::move(out)) {}

  std::filesystem::path staging_;
  std::filesystem::path out_;
};

}  // namespace launcher::publish
