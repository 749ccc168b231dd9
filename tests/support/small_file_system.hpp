#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace launcher::testing {

// A file system of `size` bytes (a tmpfs) mounted at `where`, created when missing, for as long
// as the object lives: a disk that fills up at a known point. Mounting takes privileges (root);
// without them unavailable() says why, and nothing is mounted.
class SmallFileSystem {
 public:
  SmallFileSystem(std::filesystem::path where, std::uint64_t size);
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  ~SmallFileSystem();

  const std::string& unavailable() const { return unavailable_; }

  // Writes the file `name` in it until the file system is full, or has no more than
  // `leave_free` bytes free; returns the bytes written.
  std::uint64_t fill(const std::string& name, std::uint64_t leave_free = 0) const;

 private:
  std::filesystem::path where_;
  std::string unavailable_;
};

}  // namespace launcher::testing
