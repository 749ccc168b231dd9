#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "downloader/zip/extract_zip.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_snapshot.hpp"
#include "support/zip_fixtures.hpp"

namespace launcher::downloader {
namespace {

namespace fs = std::filesystem;

// Unusual archives from another ZIP library's regression data (see its README).
const fs::path CORPUS = fs::path(VELMORA_SOURCE_DIR) / "tests" / "data" / "zip-corpus";

constexpr std::array<std::string_view, 9> MESSAGES = {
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

// Where we part from 7z on purpose. 7z passes names that are not flagged UTF-8 through as raw
// bytes (or guesses UTF-8), where we decode them as code page 437; and it reads past directory
// flaws that libzip reports, and names an entry with an empty name after the archive, where we
// end with one of our messages.
enum class Differs { Names, Ends };
const std::map<std::string, Differs> BY_DESIGN = {
    {"test-cp437.zip", Differs::Names},
    {"test-cp437-comment-utf-8.zip", Differs::Names},
    {"testfile-cp437.zip", Differs::Names},
    {"test-utf8-unmarked.zip", Differs::Names},
    {"extra_field_align_1-ff.zip", Differs::Ends},  // extra fields run past their area
    {"extra_field_align_1-ef_ff.zip", Differs::Ends},
    {"extra_field_align_2-ff.zip", Differs::Ends},
    {"extra_field_align_2-ef_ff.zip", Differs::Ends},
    {"extra_field_align_3-ff.zip", Differs::Ends},
    {"extra_field_align_3-ef_ff.zip", Differs::Ends},
    {"incons-ef-central-size-wrong.zip", Differs::Ends},
    {"incons-file-count-overflow.zip", Differs::Ends},  // entry count beyond the directory
    {"filename_empty.zip", Differs::Ends},              // the name is the destination itself
    {"filename_duplicate_empty.zip", Differs::Ends},
};

std::vector<std::string> values_of(const testing::TreeSnapshot& snapshot) {
  std::vector<std::string> values;
  for (const auto& [path, value] : snapshot) values.push_back(value);
  std::sort(values.begin(), values.end());
  return values;
}

std::vector<std::string> corpus_archives() {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(CORPUS)) {
    if (item.path().extension() == ".zip") names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class ZipCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(ZipCorpus, EndsCleanlyInsideTheDestinationAndAgreesWithSevenZip) {
  const fs::path archive = CORPUS / GetParam();
  const testing::ExtractionSite x;
  const Status status = extract_zip(archive, x.dest());
  if (!status) {
    const bool known = std::any_of(MESSAGES.begin(), MESSAGES.end(), [&](std::string_view m) {
      return status.error().starts_with(m) && status.error().size() > m.size();
    });
    EXPECT_TRUE(known) << status.error();
  }
  EXPECT_EQ(x.written_outside(), std::vector<std::string>{});

  const testing::TempDir reference;
  const testing::ChildResult seven = testing::seven_zip_extract(archive, reference / "out");
  if (seven.exit_status != 0) return;  // the reference does not take it either
  const testing::TreeSnapshot expected = testing::tree_snapshot(reference / "out");
  const testing::TreeSnapshot actual = x.dest_snapshot();
  const auto by_design = BY_DESIGN.find(GetParam());
  if (by_design == BY_DESIGN.end()) {
    ASSERT_TRUE(status) << "7z extracts it cleanly, we fail with: " << status.error();
    EXPECT_TRUE(actual == expected) << testing::snapshot_differences(expected, actual);
  } else if (by_design->second == Differs::Names) {
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(values_of(actual), values_of(expected));
  } else {
    EXPECT_FALSE(status);
    for (const auto& [path, value] : actual) {  // whatever came before the failure agrees
      EXPECT_TRUE(expected.contains(path) && expected.at(path) == value) << path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, ZipCorpus, ::testing::ValuesIn(corpus_archives()),
                         [](const auto& p) {
                           std::string name = p.param.substr(0, p.param.size() - 4);
                           for (char& c : name) {
                             if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace launcher::downloader
