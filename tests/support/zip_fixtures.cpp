/*
 * Runs 7z as a child process to pack and unpack archives, and lays out the folders in which one
 * extraction is checked. Both 7z helpers hand back the child's result for the caller to judge.
 * ExtractionSite compares paths from a snapshot of its work folder with the destination's path to
 * find strays.
 */
#include "support/zip_fixtures.hpp"

namespace launcher::testing {
namespace {

constexpr const char* SEVEN_ZIP = "/usr/bin/7z";
constexpr std::string_view DEST = "a/b/dest";

}  // namespace

ChildResult seven_zip_pack(const std::filesystem::path& archive,
                           const std::filesystem::path& source,
                           const std::vector<std::string>& switches) {
  std::vector<std::string> argv = {SEVEN_ZIP, "a", "-tzip", "-bd", archive.string()};
  argv.insert(argv.end(), switches.begin(), switches.end());
  // Packing "." from inside source keeps the path of source itself out of the entry names.
  argv.emplace_back(".");
  ChildOptions options;
  options.working_dir = source.string();
  return run_child(argv, options);
}

ChildResult seven_zip_extract(const std::filesystem::path& archive,
                              const std::filesystem::path& dest) {
  // 7z turns names into file names through the locale; UTF-8 gives every character a form.
  ChildOptions options;
  options.env["LC_ALL"] = "C.UTF-8";
  return run_child({SEVEN_ZIP, "x", "-y", "-bd", "-o" + dest.string(), archive.string()}, options);
}

ExtractionSite::ExtractionSite() : archive_(tmp_ / "archive.zip"), work_(tmp_ / "work") {
  std::filesystem::create_directories(work_);
}

std::vector<std::string> ExtractionSite::written_outside() const {
  std::vector<std::string> outside;
  for (const auto& [path, value] : tree_snapshot(work_)) {
    // The parents of the destination have to exist and are no strays. The slash added to DEST
    // below matters: without it a sibling such as a/b/dest2 would pass as inside.
    const bool on_the_way = path == "a" || path == "a/b" || path == DEST;
    if (!on_the_way && !path.starts_with(std::string(DEST) + "/")) outside.push_back(path);
  }
  return outside;
}

TreeSnapshot ExtractionSite::dest_snapshot() const { return tree_snapshot(dest()); }

}  // namespace launcher::testing
