#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace launcher::updater {

// A new file, open for writing, in a new folder only this user may enter; both are removed
// when the object goes away. Other users can neither swap nor read the package before it is
// verified and installed.
class PrivateTempFile {
 public:
  // `suffix` ends the file name (".deb": the package tool tells files from names by it).
  [[nodiscard]] static Result<PrivateTempFile> create(std::string_view suffix);

  PrivateTempFile(PrivateTempFile&& other) noexcept;
  PrivateTempFile& operator=(PrivateTempFile&&) = delete;
  PrivateTempFile(const PrivateTempFile&) = delete;
  PrivateTempFile& operator=(const PrivateTempFile&) = delete;
  ~PrivateTempFile();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }
  // Closes the descriptor once everything is written; false when the close reports an error.
  bool close();

 private:
  PrivateTempFile(std::filesystem::path dir, std::filesystem::path path, UniqueFd fd);

  std::filesystem::path dir_;
  std::filesystem::path path_;
  UniqueFd fd_;
};

}  // namespace launcher::updater
