// Writes the demo client's files (beside the velm program) and a small HD map set, the same
// bytes on every run, so publishing the demo is reproducible.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A small deterministic generator; the content only needs to look like game data.
class Bytes {
 public:
  explicit Bytes(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  char next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<char>(state_ & 0xFF);
  }

 private:
  std::uint64_t state_;
};

void write(const fs::path& path, const std::string& header, std::size_t size, std::uint64_t seed,
           fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read) {
  fs::create_directories(path.parent_path());
  if (fs::exists(path)) fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << header;
  Bytes bytes(seed);
  for (std::size_t i = header.size(); i < size; ++i) out.put(bytes.next());
  out.close();
  fs::permissions(path, mode);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CLIENT_DIR HDMAP_DIR\n", argv[0]);
    return 2;
  }
  const fs::path client = argv[1];
  const fs::path hdmap = argv[2];
  const std::string header = "VELMORA-DEMO-DATA\n";

  write(client / "data/things/items.dat", header, std::size_t{300} << 10, 1);
  write(client / "data/things/outfits.dat", header, std::size_t{120} << 10, 2);
  write(client / "data/maps/world.dat", header, std::size_t{900} << 10, 3);
  write(client / "data/sounds/theme.dat", header, std::size_t{64} << 10, 4);
  write(client / "modules/game_interface/interface.lua",
        "-- demo module\nreturn { name = 'interface' }\n", 44, 5);
  // Read-only and executable files show that modes survive publishing and unpacking.
  write(client / "init.lua", "-- demo start-up script\n", 24, 6,
        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  write(client / "tools/check.sh", "#!/bin/sh\necho demo tool\n", 26, 7,
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
            fs::perms::others_read | fs::perms::others_exec);
  std::error_code ignored;
  fs::remove(client / "data/current", ignored);
  fs::create_directory_symlink("maps", client / "data/current");

  for (int i = 0; i < 6; ++i) {
    write(hdmap / ("region-" + std::to_string(i) + ".atlas"), "", 40 * 1024 + 1000 * i, 100 + i);
  }
  return 0;
}
