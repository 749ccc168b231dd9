// Unpacks one archive with extract_zip, for timing against the standard tools.
#include <cstdio>

#include "downloader/zip/extract_zip.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE DEST\n", argv[0]);
    return 2;
  }
  const launcher::Status status = launcher::downloader::extract_zip(argv[1], argv[2]);
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 1;
  }
  return 0;
}
