/*
 * Checks the rules that keep extracted ZIP entries inside the destination directory, and how an
 * entry's external attributes become a Unix mode. Entry names are split into components or
 * refused, and symlink targets are judged by the depth of the link.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "downloader/zip/entry_path.hpp"
#include "downloader/zip/unix_mode.hpp"

namespace launcher::downloader::zip {
namespace {

// Copies the components into strings for comparison, keeping a refusal (nullopt) distinct from an
// accepted name with no components, as "" gives.
std::optional<std::vector<std::string>> safe(std::string_view name) {
  auto components = safe_components(name);
  if (!components) return std::nullopt;
  return std::vector<std::string>(components->begin(), components->end());
}

using Components = std::vector<std::string>;

TEST(ZipEntryPath, SafeNames) {
  EXPECT_EQ(safe("a/b.txt"), (Components{"a", "b.txt"}));
  EXPECT_EQ(safe("./c/./d.txt"), (Components{"c", "d.txt"}));
  EXPECT_EQ(safe("a//b/"), (Components{"a", "b"}));
  // ".." that stays inside is kept, so that "a" is created on the way.
  EXPECT_EQ(safe("a/../b.txt"), (Components{"a", "..", "b.txt"}));
  EXPECT_EQ(safe("a/.."), (Components{"a", ".."}));
  EXPECT_EQ(safe(""), Components{});
  EXPECT_EQ(safe("dir\\"), Components{"dir\\"});  // "\" is an ordinary character here
}

TEST(ZipEntryPath, UnsafeNames) {
  // Depth is followed step by step: "a/../../y" goes 1, 0, then -1, and is refused there although
  // a name follows. The explicit length keeps the NUL inside the last name.
  for (const std::string& name : std::vector<std::string>{
           "../evil.txt", "/etc/x", "a/../../y", "..", "a/../..", std::string("a\0b", 3)}) {
    EXPECT_EQ(safe(name), std::nullopt) << name;
  }
}

TEST(ZipEntryPath, LinkTargets) {
  struct Case {
    std::string_view target;
    std::size_t depth;
    bool inside;
  };
  // Depth is how many levels the target may climb: at 1, "../lib/x.so" reaches the root and stays
  // inside, while "../../x" goes one above it.
  for (const Case& c : std::vector<Case>{
           {"A", 0, true},
           {"./A/b", 0, true},
           {"../lib/x.so", 1, true},
           {"../../x", 1, false},
           {"..", 0, false},
           {"..", 1, true},
           {"/etc/passwd", 3, false},
           {"x/..", 0, false},  // ".." after a name: x may itself be a link
           {"a/../b", 2, false},
           {"", 0, true},
       }) {
    EXPECT_EQ(link_target_stays_inside(c.target, c.depth), c.inside)
        << c.target << " at depth " << c.depth;
  }
}

TEST(ZipUnixMode, FromExternalAttributes) {
  struct Case {
    std::uint8_t made_by;
    std::uint32_t attributes;
    std::optional<std::uint32_t> mode;
  };
  // Unix modes sit in the upper 16 bits, so 0x20 below them doesn't alter 0104755. For MS-DOS
  // entries the mode is made up: 0x10 gives a directory, and 0x01 removes the write bits, turning
  // 0664 into 0444.
  for (const Case& c : std::vector<Case>{
           {MADE_BY_UNIX, 0100755U << 16, 0100755},
           {MADE_BY_UNIX, 0120777U << 16, 0120777},
           {MADE_BY_UNIX, 0104755U << 16 | 0x20, 0104755},
           {MADE_BY_UNIX, 0x20, std::nullopt},  // only MS-DOS bits recorded
           {MADE_BY_UNIX, 0, std::nullopt},
           {MADE_BY_MS_DOS, 0x20, 0100664},
           {MADE_BY_MS_DOS, 0x21, 0100444},  // read-only
           {MADE_BY_MS_DOS, 0x10, 040775},
           {MADE_BY_MS_DOS, 0x11, 040555},
           {MADE_BY_MS_DOS, 0, std::nullopt},
           {11 /* NTFS */, 0x20, std::nullopt},
       }) {
    EXPECT_EQ(unix_mode(c.made_by, c.attributes), c.mode)
        << int{c.made_by} << " " << std::hex << c.attributes;
  }
  EXPECT_TRUE(is_symlink_mode(0120777));
  EXPECT_FALSE(is_symlink_mode(0100777));
  EXPECT_FALSE(is_symlink_mode(0140777));  // a socket shares bits with a link
}

}  // namespace
}  // namespace launcher::downloader::zip
