/*
 * Lays out a package tree in a temporary folder, has dpkg-deb pack it into `path`, and reads the
 * finished file back for the caller.
 */
#include "support/debian_package.hpp"

#include <stdexcept>

#include "platform/capture_program.hpp"
#include "support/temp_dir.hpp"

namespace launcher::testing {

std::string make_debian_package(const std::filesystem::path& path, const std::string& package,
                                const std::string& version, std::size_t payload_bytes) {
  const TempDir tree;
  write_file(tree / "DEBIAN/control", "Package: " + package + "\nVersion: " + version +
                                          "\nArchitecture: all\nMaintainer: Tests <t@t.example>"
                                          "\nDescription: a test package\n");
  std::string payload;
  // Whole numbers are appended until the size is reached, so the payload can run a few bytes over:
  // asking for 3 gives "0,7919,", 7 bytes. Zero gives an empty file.
  for (int i = 0; payload.size() < payload_bytes; ++i) payload += std::to_string(i * 7919) + ",";
  write_file(tree / "usr/share/velmora-test/payload", payload);
  const auto built = platform::capture_program({"/usr/bin/dpkg-deb", "-Znone", "--root-owner-group",
                                                "--build", tree.path().string(), path.string()});
  if (!built || built->status != 0) {
    throw std::runtime_error("dpkg-deb --build failed: " + (built ? built->err : built.error()));
  }
  return read_file(path);
}

}  // namespace launcher::testing
