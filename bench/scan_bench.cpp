// Scans one directory the way a synchronisation does and prints what it found, so a script can
// time it against md5sum on the same tree. ENGINE picks how files are digested: "auto" (what
// the launcher uses), "per-file" (one OpenSSL digest per file) or a lane kernel's name.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "downloader/digest/hash_file.hpp"
#include "downloader/local/scan.hpp"

namespace {

using namespace launcher::downloader;

bool scan(const char* dir, std::string_view engine, FileMap& files) {
  if (engine == "auto") {
    files = read_local_files(dir);
    return true;
  }
  if (engine == "per-file") {
    files = read_local_files(dir, launcher::blocking_pool(), FileDigest(&hash_file));
    return true;
  }
  for (const auto& kernel : supported_lane_kernels()) {
    if (engine == kernel.name) {
      files = read_local_files(dir, launcher::blocking_pool(), kernel);
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: scan_bench DIRECTORY [auto|per-file|avx2|avx512]\n");
    return 2;
  }
  FileMap files;
  if (!scan(argv[1], argc == 3 ? argv[2] : "auto", files)) {
    std::fprintf(stderr, "scan_bench: engine not available on this processor\n");
    return 2;
  }
  std::uint64_t bytes = 0;
  for (const auto& [key, entry] : files) bytes += entry.size;
  std::printf("%zu files, %llu bytes\n", files.size(), static_cast<unsigned long long>(bytes));
  return 0;
}
