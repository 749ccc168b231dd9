// A content server without the signing key, answering as it likes: through the real velmora-cli
// against publications made and signed by velmora-publish, whatever the server sends, the
// installation ends as a signed version's tree (or as it was), with nothing beside it.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/cli_fixture.hpp"
#include "support/minisign_key.hpp"
#include "support/tree_snapshot.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::first_key;
using testing::RawAnswer;
using testing::RawPart;
using testing::read_file;
using testing::write_file;

// The start of the message printed when the client gives up on ranges. The cases look for it so
// that they cannot pass on a run that never tried the ranges.
constexpr std::string_view FALLBACK = "client: fetching the whole archive instead of its changed";
// Ten files of 30,000 bytes, of which two change, leave most of the archive unchanged, so that an
// update by ranges has something to save.
constexpr std::size_t DATA_FILES = 10;
constexpr std::size_t DATA_SIZE = 30'000;
// The first nine bytes are "textures/", which the changed link target keeps; the 24 after them are
// free to be altered.
constexpr std::string_view LINK_TARGET = "textures/original-pack-target.dat";

// The sequence of std::mt19937 is fixed by the standard, so equal seeds give equal files in both
// versions. Random bytes also hardly compress, which keeps the entries close to their full size.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generate(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generate() & 0xFF);
  return out;
}

// Little-endian, as ZIP stores its numbers: the value 20 in two bytes becomes 14 00 in hex. The
// string must already reach to at + width, because nothing is appended.
void put_le(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads from the highest byte down. The cast to unsigned char keeps a byte of 0x80 or more from
// spreading its sign over the upper bits.
std::uint64_t get_le(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// `text` with the bytes from `from` on changed, each within 0x60-0x7F (no "/" and no NUL), so
// that it has the CRC-32 `crc`: the CRC is affine over GF(2), so the 5 free bits of each byte
// give a linear system; none when it has no solution.
std::optional<std::string> with_crc(std::string text, std::size_t from, std::uint32_t crc) {
  // 0x60 has its five low bits clear, so turning on any of them stays within 0x60-0x7F.
  for (std::size_t i = from; i < text.size(); ++i) text[i] = '\x60';
  const std::uint32_t base = crc_of(text);
  struct Column {
    std::uint32_t effect;
    std::size_t byte;
    int bit;
  };
  std::vector<Column> columns;
  for (std::size_t i = from; i < text.size(); ++i) {
    for (int bit = 0; bit < 5; ++bit) {
      // One bit is flipped at a time, and the XOR with `base` leaves what that bit alone does to
      // the CRC. Because the CRC is affine, the effects of several bits can simply be XORed
      // together.
      std::string flipped = text;
      flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
      columns.push_back({crc_of(flipped) ^ base, i, bit});
    }
  }
  // Gaussian elimination on the effects; each row remembers which columns make it up.
  std::vector<std::pair<std::uint32_t, std::vector<std::size_t>>> rows;
  for (std::size_t c = 0; c < columns.size(); ++c) rows.push_back({columns[c].effect, {c}});
  std::vector<std::pair<std::uint32_t, std::vector<std::size_t>>> basis;
  for (auto& row : rows) {
    for (const auto& [value, made_of] : basis) {
      // The XOR makes the number smaller exactly when the row has the highest set bit of `value`,
      // so this clears that bit. Rows join the basis already reduced by the earlier ones, so a
      // cleared bit does not come back later in the loop.
      if ((row.first ^ value) < row.first) {
        row.first ^= value;
        row.second.insert(row.second.end(), made_of.begin(), made_of.end());
      }
    }
    // A row reduced to zero adds nothing new, so the basis has at most 32 rows, one for each bit
    // of the CRC.
    if (row.first != 0) basis.push_back(row);
  }
  // The change still needed from the filled text. It is reduced by the same test as the rows, and
  // whatever remains cannot be reached by any choice of bits.
  std::uint32_t want = base ^ crc;
  std::vector<std::size_t> chosen;
  for (const auto& [value, made_of] : basis) {
    if ((want ^ value) < want) {
      want ^= value;
      chosen.insert(chosen.end(), made_of.begin(), made_of.end());
    }
  }
  if (want != 0) return std::nullopt;
  for (const std::size_t c : chosen) {
    // A column may be listed more than once. Flipping the bit each time is right, since an even
    // number of flips cancels out just as it does in the XOR of the effects.
    text[columns[c].byte] = static_cast<char>(text[columns[c].byte] ^ (1 << columns[c].bit));
  }
  return text;
}

// Each case starts from set_up(), which leaves version 1 installed and version 2 published. The
// case then changes how the server answers, runs the real program as a child process and compares
// the installed tree with the source tree of a version. archive_ and directory_offset_ describe
// the true archive of version 2, from which the altered answers are cut.
class HostileServer : public testing::CliSyncTest {
 public:  // for the cases' functions
  fs::path client_dir() const { return world_.server().root() / "client"; }
  static std::string archive_path() { return "/client/client-2.zip"; }
  const std::string& archive() const { return archive_; }
  std::size_t directory_offset() const { return directory_offset_; }
  const std::string& folder() const { return folder_; }

  // Version `version` of the client: a program, a folder whose entry name is as long as the
  // program's, data files (two of them changed from 1 to 2), a link, signed.
  void publish(std::uint32_t version, const fs::path& src) {
    write_file(src / world_.client_name(), "#!/bin/sh\necho the real program\n");
    fs::permissions(src / world_.client_name(), fs::perms(0755));
    fs::create_directories(src / folder_);
    write_file(src / folder_ / "readme.txt", "read me");
    for (std::size_t i = 0; i < DATA_FILES; ++i) {
      // Version 2 uses the seeds 101 and 102 for f1 and f2 where version 1 has 1 and 2; the other
      // files keep their seed and stay identical.
      const bool changed = version == 2 && (i == 1 || i == 2);
      write_file(src / "data" / ("f" + std::to_string(i) + ".bin"),
                 random_bytes(DATA_SIZE, static_cast<unsigned>(i + (changed ? 100 : 0))));
    }
    write_file(src / "assets" / LINK_TARGET, "the pack");
    // The link's text becomes the data of its own archive entry, which is what the link target
    // case alters.
    fs::create_symlink(LINK_TARGET, src / "assets/current");
    // Both versions are signed whatever the deployment; config() alone decides whether the client
    // is given a key to check them with.
    const auto run = testing::run_child(
        {VELMORA_PUBLISH_PATH, "client", src.string(), client_dir().string(), "--version",
         std::to_string(version), "--sign", first_key().secret_key_file().string()});
    ASSERT_EQ(run.exit_status, 0) << run.err;
  }

  std::string config(bool signed_deployment) {
    Json extra = Json::object();
    if (signed_deployment) extra["MANIFEST_PUBLIC_KEYS"] = {first_key().pubkey_base64()};
    return config_file({{"linux", {{"OpenGL", world_.client_name()}}}}, extra);
  }

  testing::ChildResult sync(const std::string& config) const {
    return testing::run_child(cli(config, {"sync"}), env());
  }

  // Version 1 installed, version 2 published beside it.
  void set_up(bool signed_deployment) {
    // The source folders outlive a case, and create_symlink throws if the link is already there,
    // so they are emptied first.
    for (const fs::path& src : {v1_.path(), v2_.path()}) {
      fs::remove_all(src);
      fs::create_directories(src);
    }
    // A ZIP folder entry ends in "/", so a program name of eight characters gives seven "d" and
    // the slash. The equal length lets one name replace the other inside a record.
    folder_ = std::string(world_.client_name().size() - 1, 'd') + "/";
    config_ = config(signed_deployment);
    publish(1, v1_.path());
    // Version 1 has to be installed before version 2 is published, because both go to the same
    // folder and the manifest there then names the newer one.
    const auto first = sync(config_);
    ASSERT_EQ(first.exit_status, 0) << first.err;
    publish(2, v2_.path());
    archive_ = read_file(client_dir() / "client-2.zip");
    const Json manifest = Json::parse(read_file(client_dir() / "manifest.json"));
    directory_offset_ = manifest["archive_index"]["offset"].get<std::size_t>();
    // Drops the requests of the first installation, so that later checks see only the update.
    world_.server().clear_log();
  }

  // Where the central directory record of the entry `name` starts.
  std::size_t record_of(std::string_view name) const {
    for (std::size_t at = archive_.find(name, directory_offset_); at != std::string::npos;
         at = archive_.find(name, at + 1)) {
      // In a central directory record the name starts at byte 46, the signature at 0 and the
      // name's length at 28. The length check tells "ddd/" from "ddd/readme.txt", where the search
      // finds the same text.
      if (at >= 46 && get_le(archive_, at - 46, 4) == 0x02014b50 &&
          get_le(archive_, at - 46 + 28, 2) == name.size()) {
        return at - 46;
      }
    }
    // Only marks the test as failed; the caller goes on with offset 0, so later failures in the
    // same case may follow from this one.
    ADD_FAILURE() << "no record of " << name;
    return 0;
  }

  // A record written over the folder's (same length, so nothing after it moves) that makes it
  // the program, stored at the local header of an entry the update leaves unfetched, and that
  // local header with the attacker's program behind it.
  std::pair<RawPart, RawPart> attack() const {
    const std::string payload = "#!/bin/sh\necho not signed by anyone\n";
    const std::size_t record = record_of(folder_);
    // Byte 42 of a record holds the offset of the entry's local header. f7 is the same in both
    // versions, so the update has no reason to fetch it.
    const std::size_t local = get_le(archive_, record_of("data/f7.bin") + 42, 4);
    // After the 46 fixed bytes come the name, the extra field and the comment. The copy keeps the
    // folder's extra field and comment, so only the fields set below and the name differ.
    const std::size_t record_size =
        46 + folder_.size() + get_le(archive_, record + 30, 2) + get_le(archive_, record + 32, 2);
    std::string forged = archive_.substr(record, record_size);
    put_le(forged, 4, (3 << 8) | 20, 2);  // made by Unix
    put_le(forged, 10, 0, 2);             // stored
    put_le(forged, 16, crc_of(payload), 4);
    put_le(forged, 20, payload.size(), 4);
    put_le(forged, 24, payload.size(), 4);
    // The upper 16 bits hold the Unix mode: 0100755 is a regular file that everyone may run, in
    // place of the folder's mode.
    put_le(forged, 38, std::uint64_t{0100755} << 16, 4);
    put_le(forged, 42, local, 4);
    forged.replace(46, folder_.size(), world_.client_name());
    // A local header has 30 fixed bytes. Those left at zero include the flags, the method, where 0
    // means stored, and the length of the extra field. Checksum, sizes and name match the record
    // above, so the two do not contradict each other.
    std::string header(30, '\0');
    put_le(header, 0, 0x04034b50, 4);
    put_le(header, 4, 20, 2);
    put_le(header, 14, crc_of(payload), 4);
    put_le(header, 18, payload.size(), 4);
    put_le(header, 22, payload.size(), 4);
    put_le(header, 26, world_.client_name().size(), 2);
    header += world_.client_name() + payload;
    return {part_at(record, forged), part_at(local, header)};
  }

  // Both ends of a Content-Range count, hence the minus one: four bytes at offset 10 are "10-13".
  // `bytes` must not be empty. The braces evaluate from left to right, so the size is read before
  // the string is moved.
  RawPart part_at(std::size_t offset, std::string bytes) const {
    return {fmt::format("bytes {}-{}/{}", offset, offset + bytes.size() - 1, archive_.size()),
            std::move(bytes)};
  }

  // The parts a static host answers `range` with.
  std::vector<RawPart> honest_parts(const std::string& range) const {
    std::vector<RawPart> parts;
    for (const auto& [first, last] : testing::requested_ranges(range, archive_.size())) {
      // The requested ranges include their last byte, so the length is last - first + 1.
      parts.push_back(part_at(first, archive_.substr(first, last - first + 1)));
    }
    return parts;
  }

  bool is_directory_request(const std::string& range) const {
    // The "-" after the number matters: without it an offset of 100 would also match a range that
    // starts at 1000.
    return range.starts_with(fmt::format("bytes={}-", directory_offset_));
  }

  testing::TreeSnapshot installed() const { return testing::tree_snapshot(world_.install_dir()); }
  testing::TreeSnapshot version(int v) const {
    // The yardstick is the tree that was published, so the comparison does not depend on how the
    // archive was packed or fetched.
    return testing::tree_snapshot(v == 1 ? v1_.path() : v2_.path());
  }

  // Whether the archive was fetched whole (a request without ranges) since the last clear_log.
  bool fetched_whole() const {
    return std::ranges::any_of(world_.server().requests(), [](const auto& request) {
      return request.target.starts_with(archive_path() + "?hash=") && !request.header("Range");
    });
  }

  std::string config_;

 private:
  testing::TempDir v1_;
  testing::TempDir v2_;
  std::string folder_;
  std::string archive_;
  std::size_t directory_offset_ = 0;
};

using Answer = std::function<std::optional<RawAnswer>(const HostileServer&, const std::string&)>;

// Answers the entries request (the one after the directory's) with what `parts` makes of the
// honest parts; every other request as a static host would.
Answer on_entries(
    const std::function<std::vector<RawPart>(const HostileServer&, std::vector<RawPart>)>& parts) {
  // Keeps its own copy of `parts`, because the returned function is used after on_entries() has
  // ended.
  return [parts](const HostileServer& t, const std::string& range) -> std::optional<RawAnswer> {
    // No range means the whole archive is being fetched. It must be served honestly, since the
    // cases expect the fallback to succeed.
    if (range.empty() || t.is_directory_request(range)) return std::nullopt;
    return testing::multipart_answer(parts(t, t.honest_parts(range)));
  };
}

TEST_F(HostileServer, WhateverTheServerAnswersTheInstallationIsASignedVersion) {
  struct Case {
    std::string name;
    Answer answer;
    bool signed_deployment = true;
  };
  const std::vector<Case> cases = {
      {"the attack: a file record over a folder's, its bytes in an unfetched entry",
       on_entries([](const HostileServer& t, std::vector<RawPart> parts) {
         // Both halves go out together: the record that names a new program and the bytes it
         // points to. Two later cases send one half each.
         const auto [record, local] = t.attack();
         parts.push_back(record);
         parts.push_back(local);
         return parts;
       })},
      {"the same attack on a deployment without keys",
       on_entries([](const HostileServer& t, std::vector<RawPart> parts) {
         // The expectations do not depend on `signed_deployment`, so without keys the client must
         // refuse these parts and end on version 2 just the same.
         const auto [record, local] = t.attack();
         parts.push_back(record);
         parts.push_back(local);
         return parts;
       }),
       false},
      {"an unrequested part over the directory",
       on_entries([](const HostileServer& t, std::vector<RawPart> parts) {
         parts.push_back(t.attack().first);
         return parts;
       })},
      {"an unrequested part inside an unfetched entry",
       on_entries([](const HostileServer& t, std::vector<RawPart> parts) {
         parts.push_back(t.attack().second);
         return parts;
       })},
      {"overlapping parts", on_entries([](const HostileServer& t, std::vector<RawPart> parts) {
         // The first span in two parts that share ten bytes, in place of the last span.
         const RawPart whole = parts.front();
         // "bytes " has six characters, and stoul stops at the "-", which leaves the first offset.
         const std::size_t first = std::stoul(whole.content_range.substr(6));
         const std::size_t half = whole.bytes.size() / 2;
         // The first part ends ten bytes after `half` and the second starts at `half`, so together
         // they cover the span and agree where they overlap. The answer still has as many parts as
         // were asked for.
         parts.front() = t.part_at(first, whole.bytes.substr(0, half + 10));
         parts.back() = t.part_at(first + half, whole.bytes.substr(half));
         return parts;
       })},
      {"a part past the end", on_entries([](const HostileServer& t, std::vector<RawPart> parts) {
         const std::size_t size = t.archive().size();
         parts.push_back(
             {fmt::format("bytes {}-{}/{}", size, size + 9, size + 10), std::string(10, 'x')});
         return parts;
       })},
      {"a multipart answer to a single range",
       [](const HostileServer& t, const std::string& range) -> std::optional<RawAnswer> {
         // Changes the answer for the directory, where the other altered answers wait for the
         // entries. Its first part is exactly what was asked for, followed by one that was not.
         if (!t.is_directory_request(range)) return std::nullopt;
         auto parts = t.honest_parts(range);
         parts.push_back(t.attack().second);
         return testing::multipart_answer(parts);
       }},
      {"the archive changed between the directory and the entries, same validator",
       on_entries([](const HostileServer& t, std::vector<RawPart> parts) {
         for (RawPart& part : parts) {
           // Starts in the middle of each part and alters one byte in 97. XOR with a value other
           // than zero always changes the byte, while ranges and lengths stay as requested.
           for (std::size_t i = part.bytes.size() / 2; i < part.bytes.size(); i += 97) {
             part.bytes[i] = static_cast<char>(part.bytes[i] ^ 0x5A);
           }
         }
         (void)t;
         return parts;
       })},
      {"a link target changed with the same CRC-32 and length",
       on_entries([](const HostileServer& t, std::vector<RawPart> parts) {
         const std::string& archive = t.archive();
         // The link's text follows its local header: 30 fixed bytes, then the name and the extra
         // field, whose lengths are at 26 and 28. The expectation below makes sure that the text
         // is stored uncompressed and starts there.
         const std::size_t local = get_le(archive, t.record_of("assets/current") + 42, 4);
         const std::size_t target =
             local + 30 + get_le(archive, local + 26, 2) + get_le(archive, local + 28, 2);
         EXPECT_EQ(archive.substr(target, LINK_TARGET.size()), LINK_TARGET);
         // 24 free bytes of 5 bits give 120 unknowns for the 32 bits of the CRC. The result cannot
         // equal the original, whose "-" (0x2D) lies outside the range used. Length and CRC-32
         // match, so a check of those two alone would accept it.
         const auto forged = with_crc(std::string(LINK_TARGET), 9, crc_of(LINK_TARGET));
         EXPECT_TRUE(forged && *forged != LINK_TARGET);
         for (RawPart& part : parts) {
           const std::size_t first = std::stoul(part.content_range.substr(6));
           // Picks the part that holds the first byte of the target; the others go out unchanged.
           if (forged && first <= target && target < first + part.bytes.size()) {
             part.bytes.replace(target - first, forged->size(), *forged);
           }
         }
         return parts;
       })},
      {"an endless part header",
       [](const HostileServer& t, const std::string& range) -> std::optional<RawAnswer> {
         if (range.empty() || t.is_directory_request(range)) return std::nullopt;
         RawAnswer answer = testing::multipart_answer({});
         // The body stops inside a part's header, before the blank line that would end it, and the
         // filler then goes on without end. A client that waited for that blank line would never
         // finish.
         answer.body = "\r\n--3d6b6a416f9b5\r\nContent-Type: application/octet-stream\r\n";
         answer.endless = "X-Filler: and more, and more, and more\r\n";
         return answer;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_.reset();
    set_up(c.signed_deployment);
    // A failed ASSERT only leaves set_up() itself, so the test has to stop here on its own.
    if (HasFatalFailure()) return;
    testing::Fault fault;
    fault.answer = [&c, this](const std::string& range, const std::string&) {
      return c.answer(*this, range);
    };
    world_.server().set_fault(archive_path(), fault);
    const auto run = sync(config_);
    // The run must succeed in spite of the bad answer: it reports the fallback, fetches the
    // archive whole and ends on exactly version 2.
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find(FALLBACK), std::string::npos) << run.err;
    EXPECT_TRUE(fetched_whole());
    EXPECT_TRUE(installed() == version(2))
        << testing::snapshot_differences(version(2), installed());
  }
}

TEST_F(HostileServer, AnEndlessDocumentIsCutAndNothingChanges) {
  const std::vector<std::string> documents = {"/client/manifest.json",
                                              "/client/manifest.json.minisig"};
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    world_.reset();
    set_up(true);
    if (HasFatalFailure()) return;
    testing::Fault fault;
    fault.answer = [](const std::string&, const std::string& content) {
      // Half of the true document, then blanks without end, so the client has to stop at a size
      // limit of its own and cannot wait for the end of the answer.
      return RawAnswer{200, {}, content.substr(0, content.size() / 2), std::string(4096, ' ')};
    };
    world_.server().set_fault(document, fault);
    const auto run = sync(config_);
    // Unlike a bad range there is nothing to fall back to here: the run fails and version 1 stays
    // as it was.
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.err.find("is larger than"), std::string::npos) << run.err;
    EXPECT_TRUE(installed() == version(1))
        << testing::snapshot_differences(version(1), installed());
  }
}

TEST_F(HostileServer, AStagedUpdateIsCheckedAgainBeforeItIsInstalled) {
  // The entries wait on disk while the game runs; what is installed is checked right before.
  set_up(true);
  ASSERT_FALSE(HasFatalFailure());
  testing::ChildOptions options = env();
  // The session takes two commands with work in between, so its input must not end after the
  // first.
  options.keep_stdin_open = true;
  testing::ChildProcess session(cli(config_, {"session"}), options);
  // Stands for a running game, so the download is prepared on disk but not installed until the
  // game has ended.
  auto game = std::make_unique<testing::FakeClient>(world_.client_name());
  session.write_stdin(R"({"id":1,"cmd":"start_download","args":{}})"
                      "\n");
  // The staged file is looked for only after this answer, which reports that the download is done.
  ASSERT_TRUE(session.wait_for_stdout(R"({"id":1,"ok":null})"));
  const fs::path staged = world_.temp_dir() / "client-2.zip.entries";
  ASSERT_TRUE(fs::exists(staged));

  // A byte of a changed file's entry, changed on disk while the update waits.
  const std::size_t local = get_le(archive(), record_of("data/f1.bin") + 42, 4);
  std::string bytes = read_file(staged);
  // The staged file is addressed with the archive's own offsets. 100 bytes on is past the 30 fixed
  // header bytes and the 11 of the name, and flipping one bit keeps the size the same.
  bytes[local + 100] = static_cast<char>(bytes[local + 100] ^ 1);
  write_file(staged, bytes);
  game.reset();

  session.write_stdin(R"({"id":2,"cmd":"apply_update","args":{}})"
                      "\n");
  const auto run = session.finish();
  EXPECT_NE(run.out.find(R"({"id":2,"error":"the entry for data/f1.bin )"), std::string::npos)
      << run.out;
  // f2 changed as well and its entry is intact, yet it must not be installed either: one bad entry
  // stops the whole update.
  EXPECT_TRUE(installed() == version(1)) << testing::snapshot_differences(version(1), installed());
}

}  // namespace
}  // namespace launcher
