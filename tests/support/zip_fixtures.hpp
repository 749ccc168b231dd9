#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_snapshot.hpp"

namespace launcher::testing {

// Packs everything in `source` into `archive` with 7z (ZIP format), which writes the methods
// the test writer does not: Deflate64, BZIP2, LZMA, XZ, PPMd, encryption.
ChildResult seven_zip_pack(const std::filesystem::path& archive,
                           const std::filesystem::path& source,
                           const std::vector<std::string>& switches);

// Unpacks `archive` into `dest` with 7z, the reference the corpus test compares against.
ChildResult seven_zip_extract(const std::filesystem::path& archive,
                              const std::filesystem::path& dest);

// A place for one extraction: the archive beside a folder work/, and the destination three
// levels down in it (work/a/b/dest), so that anything climbing out of the destination lands
// where the test looks.
class ExtractionSite {
 public:
  ExtractionSite();

  const std::filesystem::path& archive() const { return archive_; }
  const std::filesystem::path& work() const { return work_; }
  std::filesystem::path dest() const { return work_ / "a" / "b" / "dest"; }

  // Paths under work/ that are neither the destination nor inside it.
  std::vector<std::string> written_outside() const;
  // The destination's contents, relative to it.
  TreeSnapshot dest_snapshot() const;

 private:
  TempDir tmp_;
  std::filesystem::path archive_;
  std::filesystem::path work_;
};

}  // namespace launcher::testing
