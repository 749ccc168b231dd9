// Large files stored in pieces: velmora-publish cuts them where their content says, and the real
// velmora-cli rebuilds a changed one from the pieces its old copy holds and the missing ones
// alone, against the test server and nginx, signed and unsigned; anything that rules the pieces
// out leaves the file to its entry or the whole archive.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "downloader/chunking/chunk_table.hpp"
#include "downloader/chunking/piece_index.hpp"
#include "support/cli_fixture.hpp"
#include "support/minisign_key.hpp"
#include "support/static_host.hpp"
#include "support/tree_snapshot.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::first_key;
using testing::read_file;
using testing::write_file;

constexpr std::size_t PACK = 4 << 20;
constexpr std::string_view PIECES_LINE = "instead of its changed pieces";
constexpr std::string_view WHOLE_LINE = "client: fetching the whole archive";

// Text-like content, as packs of levels and scripts are: Deflate finds plenty in it.
std::string words(std::size_t size, unsigned seed) {
  static const std::vector<std::string> vocabulary = {
      "mesh ", "texture ", "level ", "sound ", "0x3f7a ", "alpha ", "\n", "spawn(12, 40) "};
  std::mt19937 generate(seed);
  std::string out;
  while (out.size() < size) out += vocabulary[generate() % vocabulary.size()];
  out.resize(size);
  return out;
}

std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 generate(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generate() & 0xFF);
  return out;
}

// Scattered 4 KiB edits, 64 KiB in near the start and 64 KiB out near the end.
std::string edited(std::string pack) {
  for (std::size_t at = 300'000; at + 4096 < pack.size(); at += 700'000) {
    pack.replace(at, 4096, words(4096, static_cast<unsigned>(at)));
  }
  pack.insert(150'000, words(65'536, 99));
  pack.erase(pack.size() - 400'000, 65'536);
  return pack;
}

class PieceUpdates : public testing::CliSyncTest {
 public:
  fs::path client_dir() const { return world_.server().root() / "client"; }
  fs::path pack() const { return world_.install_dir() / "data/pack.bin"; }

  // A client with `pack` among small files and a large file that never changes, so that the
  // pack stays well below half of the archive.
  void publish(std::uint32_t version, const std::string& pack_content) {
    src_ = std::make_unique<testing::TempDir>();
    const fs::path src = src_->path();
    write_file(src / world_.client_name(), "#!/bin/sh\n");
    fs::permissions(src / world_.client_name(), fs::perms(0755));
    for (int i = 0; i < 20; ++i) {
      write_file(src / "scripts" / fmt::format("s{}.lua", i), words(3000, 500 + i));
    }
    write_file(src / "data/pack.bin", pack_content);
    write_file(src / "data/movie.bin", noise(3 * PACK, 7));
    std::vector<std::string> argv = {VELMORA_PUBLISH_PATH,  "client",    src.string(),
                                     client_dir().string(), "--version", std::to_string(version),
                                     "--chunk-threshold",   "1M"};
    if (signed_) {
      argv.insert(argv.end(), {"--sign", first_key().secret_key_file().string()});
    }
    const auto run = testing::run_child(argv);
    ASSERT_EQ(run.exit_status, 0) << run.err;
  }

  std::string config() {
    Json extra = Json::object();
    if (signed_) extra["MANIFEST_PUBLIC_KEYS"] = {first_key().pubkey_base64()};
    if (!base_.empty()) extra["S3_CDN_URL"] = {{"linux", base_}};
    return config_file({{"linux", {{"OpenGL", world_.client_name()}}}}, extra);
  }

  testing::ChildResult sync() { return testing::run_child(cli(config(), {"sync"}), env()); }

  bool installed_as_published() const {
    return testing::tree_snapshot(world_.install_dir()) == testing::tree_snapshot(src_->path());
  }

  // Bytes the server sent of the archive since the last clear_log.
  std::uint64_t archive_bytes(std::uint32_t version) const {
    return world_.server().bytes_sent(fmt::format("/client/client-{}.zip", version));
  }

  // What an update of the installed pack cannot do without: the stored pieces of the published
  // pack that its old copy does not hold, the pack's table and the central directory.
  std::uint64_t needed_bytes() const {
    const Json manifest = Json::parse(read_file(client_dir() / "manifest.json"));
    std::uint64_t needed = manifest.at("archive_index").at("size").get<std::uint64_t>();
    const Json& ref = manifest.at("chunk_tables").at("files").at("data/pack.bin");
    const std::string tables =
        read_file(client_dir() / manifest.at("chunk_tables").at("name").get<std::string>());
    const std::string bytes =
        tables.substr(ref.at("offset").get<std::size_t>(), ref.at("size").get<std::size_t>());
    const auto table = downloader::chunking::decode_chunk_table(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    const auto old = downloader::chunking::index_pieces(pack(), table->sizes);
    needed += bytes.size();
    for (const auto& piece : table->pieces) {
      if (!old->contains(piece.sha256)) needed += piece.compressed_size;
    }
    return needed;
  }

  const fs::path& src() const { return src_->path(); }

  bool signed_ = false;
  std::string base_;  // the client's address, when not the test server's

 private:
  std::unique_ptr<testing::TempDir> src_;
};

TEST_F(PieceUpdates, OnlyThePiecesAroundAChangeTravel) {
  struct Case {
    std::string name;
    std::function<std::string()> before;
    std::function<std::string(const std::string&)> after;
    std::function<void(PieceUpdates&)> arrange{};  // after version 1 is installed
    bool by_pieces = true;  // false: version 2 has no table, the pack's entry comes whole
  };
  const auto base = [] { return words(PACK, 1); };
  const std::vector<Case> cases = {
      {"edits, an insertion and a deletion", base, edited},
      {"a pack that shrinks below the threshold",
       base,
       [](const std::string&) { return words(512 << 10, 2); },
       {},
       false},
      {"a pack that grows above the threshold", [] { return words(512 << 10, 1); },
       [](const std::string&) { return words(PACK, 1); }},
      {"a truncated old copy", base, edited,
       [](PieceUpdates& t) { fs::resize_file(t.pack(), PACK / 2); }},
      {"an old copy that is not the previous version at all", base, edited,
       [](PieceUpdates& t) { write_file(t.pack(), noise(PACK, 3)); }},
  };
  for (const bool signed_deployment : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (signed_deployment ? ", signed" : ""));
      world_.reset();
      signed_ = signed_deployment;
      publish(1, c.before());
      ASSERT_EQ(sync().exit_status, 0);
      if (c.arrange) c.arrange(*this);
      publish(2, c.after(read_file(pack())));
      const auto needed = c.by_pieces ? needed_bytes() : 0;
      world_.server().clear_log();
      const auto run = sync();
      EXPECT_EQ(run.exit_status, 0) << run.err;
      EXPECT_EQ(run.err.find(WHOLE_LINE), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find(PIECES_LINE), std::string::npos) << run.err;
      EXPECT_TRUE(installed_as_published());
      if (c.by_pieces) {
        const std::uint64_t sent =
            archive_bytes(2) + world_.server().bytes_sent("/client/client-2.chunks");
        EXPECT_LE(static_cast<double>(sent), 1.5 * static_cast<double>(needed))
            << sent << " bytes travelled, " << needed << " needed";
      }
    }
  }
}

TEST_F(PieceUpdates, APieceThatFailsItsDigestBringsTheWholeArchive) {
  for (const bool signed_deployment : {false, true}) {
    SCOPED_TRACE(signed_deployment ? "signed" : "unsigned");
    world_.reset();
    signed_ = signed_deployment;
    publish(1, words(PACK, 1));
    ASSERT_EQ(sync().exit_status, 0);
    publish(2, edited(read_file(pack())));
    // Every ranged answer of the archive after the directory's has a byte changed in its middle.
    testing::Fault fault;
    fault.after = 1;
    fault.answer = [](const std::string& range,
                      const std::string& content) -> std::optional<testing::RawAnswer> {
      if (range.empty()) return std::nullopt;
      std::vector<testing::RawPart> parts;
      for (const auto& [first, last] : testing::requested_ranges(range, content.size())) {
        std::string bytes = content.substr(first, last - first + 1);
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x40);
        parts.push_back({fmt::format("bytes {}-{}/{}", first, last, content.size()), bytes});
      }
      return testing::multipart_answer(parts);
    };
    world_.server().set_fault("/client/client-2.zip", fault);
    const auto run = sync();
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find(std::string(WHOLE_LINE) + " instead of its changed entries: "
                                                     "data/pack.bin from its pieces: piece "),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(installed_as_published());
  }
}

TEST_F(PieceUpdates, WithoutItsTableAFileComesThroughItsEntry) {
  publish(1, words(PACK, 1));
  ASSERT_EQ(sync().exit_status, 0);
  publish(2, edited(read_file(pack())));
  fs::remove(client_dir() / "client-2.chunks");
  world_.server().clear_log();
  const auto run = sync();
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.err.find("client: fetching data/pack.bin whole instead of its changed pieces: "
                         "chunk tables: HTTP 404 Not Found"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find(WHOLE_LINE), std::string::npos) << run.err;
  EXPECT_TRUE(installed_as_published());
}

// The player's pause holds the missing pieces' request like the archive's, through the real
// velmora-cli session: the resume asks for the pieces' spans less what had arrived.
TEST_F(PieceUpdates, APauseKeepsThePiecesThatArrivedAndTheResumeAsksForTheRest) {
  publish(1, words(PACK, 1));
  ASSERT_EQ(sync().exit_status, 0);
  // An edit every 150 kB: a few hundred kB of pieces, enough to be held after 100 kB.
  std::string changed = read_file(pack());
  for (std::size_t at = 100'000; at + 4096 < changed.size(); at += 150'000) {
    changed.replace(at, 4096, words(4096, static_cast<unsigned>(at)));
  }
  publish(2, changed);
  const std::uint64_t needed = needed_bytes();
  ASSERT_GT(needed, 200'000U) << "too few pieces to hold after 100 kB";
  world_.server().clear_log();
  // The central directory comes whole; the pieces' request is held after 100 kB, and once
  // released sends one more piece and closes: the paused transfer sends a known count of bytes.
  const std::string archive = "/client/client-2.zip";
  constexpr std::size_t HELD = 100'000;
  constexpr std::size_t PIECE = 16384;
  world_.server().set_fault(archive, {.piece_size = PIECE,
                                      .cut_after = HELD + PIECE,
                                      .stall_after = HELD,
                                      .times = 1,
                                      .after = 1});
  auto options = env();
  options.keep_stdin_open = true;
  testing::ChildProcess session(cli(config(), {"session"}), options);
  ASSERT_TRUE(start_then_pause(session));  // 64 KiB are in when it pauses
  std::vector<testing::LoggedRequest> held;
  for (const auto& request : world_.server().requests()) {
    if (request.target.starts_with(archive)) held.push_back(request);
  }
  ASSERT_EQ(held.size(), 2U);  // the directory and the pieces
  const std::string first_ranges = *held[1].header("Range");

  session.write_stdin(R"({"id":3,"cmd":"resume_download","args":{}})"
                      "\n");
  ASSERT_TRUE(session.wait_for_stdout(R"({"id":1,"ok":null})"));
  const auto result = session.finish();
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err.find("instead of"), std::string::npos) << result.err;
  EXPECT_TRUE(installed_as_published());

  // The last report carries what arrived before the pause, the directory's bytes included.
  Json last;
  std::size_t paused = 0;
  for (const auto& line : testing::lines_of(result.out)) {
    const Json message = Json::parse(line);
    if (message.value("event", "") == "download-progress") last = message["payload"];
    if (message.value("event", "") == "download-paused") ++paused;
  }
  EXPECT_EQ(paused, 1U);
  const Json manifest = Json::parse(read_file(client_dir() / "manifest.json"));
  const std::uint64_t size = manifest["archive"]["size"];
  const std::uint64_t directory = manifest["archive_index"]["size"];
  const std::uint64_t kept = last.value("kept", std::uint64_t{0});
  ASSERT_GT(kept, 65'535U) << last;  // a report came before the pause
  EXPECT_EQ(last["received"], last["total"]);

  // After the resume: one request for the rest of the spans alone; the server sent nothing else
  // of the archive than the directory, the paused transfer's bytes (those it held, and the piece
  // after them unless the client, stopped while still reading them, had hung up) and that answer.
  std::vector<std::string> ranges;
  for (const auto& request : world_.server().requests()) {
    if (request.target.starts_with(archive)) ranges.push_back(*request.header("Range"));
  }
  ASSERT_EQ(ranges.size(), 3U);
  const std::string rest = testing::ranges_after(first_ranges, size, kept - directory);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(ranges[2], rest);
  const std::uint64_t sent = archive_bytes(2);
  const std::uint64_t expected = directory + HELD + testing::range_answer_size(rest, size);
  EXPECT_TRUE(sent == expected || sent == expected + PIECE) << sent << " sent, " << expected;
  EXPECT_EQ(world_.server().targets().size(),
            5U);  // the manifest, the tables, three of the archive
}

TEST_F(PieceUpdates, ThroughNginxToo) {
  auto host = testing::StaticHost::start(world_.server().root());
  if (!host) GTEST_SKIP() << host.error();
  base_ = (*host)->base_url() + "/client";
  publish(1, words(PACK, 1));
  ASSERT_EQ(sync().exit_status, 0);
  publish(2, edited(read_file(pack())));
  (*host)->clear_log();
  const auto run = sync();
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err.find("instead of"), std::string::npos) << run.err;
  EXPECT_TRUE(installed_as_published());
  std::uint64_t archive = 0;
  for (const auto& request : (*host)->requests()) {
    if (request.target.starts_with("/client/client-2.zip")) archive += request.body_bytes;
  }
  EXPECT_LT(archive, PACK / 5);
}

TEST_F(PieceUpdates, AnyUnzipToolReadsTheArchiveAndTheBytesDoNotDependOnThreads) {
  publish(1, edited(words(PACK, 1)));
  const testing::TempDir other;
  const auto again = testing::run_child({VELMORA_PUBLISH_PATH, "client", src().string(),
                                         other.path().string(), "--version", "1",
                                         "--chunk-threshold", "1M", "--jobs", "1", "--no-cache"});
  ASSERT_EQ(again.exit_status, 0) << again.err;
  for (const char* name : {"client-1.zip", "client-1.chunks"}) {
    EXPECT_TRUE(read_file(client_dir() / name) == read_file(other / name)) << name;
  }
  const std::string archive = (client_dir() / "client-1.zip").string();
  const std::vector<std::pair<std::string, std::function<std::vector<std::string>(std::string)>>>
      tools = {
          {"unzip",
           [&](const std::string& to) {
             return std::vector<std::string>{"/usr/bin/unzip", "-q", archive, "-d", to};
           }},
          {"7z",
           [&](const std::string& to) {
             return std::vector<std::string>{"/usr/bin/7z", "x", "-bd", "-y", "-o" + to, archive};
           }},
          {"bsdtar",
           [&](const std::string& to) {
             return std::vector<std::string>{"/usr/bin/bsdtar", "-xf", archive, "-C", to};
           }},
      };
  for (const auto& [tool, argv] : tools) {
    SCOPED_TRACE(tool);
    const testing::TempDir to;
    const auto run = testing::run_child(argv(to.path().string()));
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_TRUE(testing::tree_snapshot(to.path()) == testing::tree_snapshot(src()));
  }
}

}  // namespace
}  // namespace launcher
