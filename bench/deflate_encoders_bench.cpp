// Deflate encoders on the same real files, each file compressed whole as one ZIP entry: zlib
// at its default level (what the publisher used before) against libdeflate at each level.
// Prints compressed size relative to zlib's and the speed, median of RUNS runs.
//   deflate_encoders_bench FOLDER [RUNS]
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// All contents are held in memory before any timing starts, so disk speed does not enter the
// results, and every encoder gets the same files in the same order.
std::vector<std::string> read_files(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // is_regular_file follows links, so a link to a file would pass it; the second test keeps such
    // a file from being counted twice.
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// Negative window bits make raw deflate without zlib's header and checksum, the form a ZIP entry
// stores, and so comparable with libdeflate_size.
std::size_t zlib_size(const std::string& input, int level, std::vector<unsigned char>& out) {
  z_stream stream{};
  deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // With room for the worst case, the single Z_FINISH call below can write the whole stream
  // without a loop.
  out.resize(deflateBound(&stream, input.size()));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  const std::size_t size = stream.total_out;
  deflateEnd(&stream);
  return size;
}

// libdeflate returns 0 when the output does not fit; sizing the buffer by its own bound rules that
// out.
std::size_t libdeflate_size(libdeflate_compressor* compressor, const std::string& input,
                            std::vector<unsigned char>& out) {
  out.resize(libdeflate_deflate_compress_bound(compressor, input.size()));
  return libdeflate_deflate_compress(compressor, input.data(), input.size(), out.data(),
                                     out.size());
}

// Times whole passes over the files, not single files. The buffer is shared by all passes, so once
// it has grown for the largest file it is not allocated again.
template <typename Compress>
void measure(const char* name, const std::vector<std::string>& files, int runs, double reference,
             std::size_t input, Compress compress) {
  std::vector<double> seconds;
  std::size_t total = 0;
  std::vector<unsigned char> out;
  for (int run = 0; run < runs; ++run) {
    // Each pass starts from zero, so the printed total is the size from one pass, not the sum over
    // all runs.
    total = 0;
    const auto start = Clock::now();
    for (const std::string& file : files) total += compress(file, out);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  // With 3 runs this is index 1, the middle one; with 4 it is index 2, the slower of the middle
  // two. At least one run is required.
  const double median = seconds[seconds.size() / 2];
  // Speed counts input bytes in millions: 50,000,000 bytes in 0.5 s print as 100.0 MB/s.
  std::printf("%-14s %12zu bytes  %.4f of input  %.4f of zlib-6  %7.1f MB/s\n", name, total,
              static_cast<double>(total) / static_cast<double>(input),
              reference > 0 ? static_cast<double>(total) / reference : 1.0,
              static_cast<double>(input) / median / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [RUNS]\n", argv[0]);
    return 2;
  }
  // atoi gives 0 for text that is not a number, which max raises to 1, so measure always has a
  // time to pick.
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const auto files = read_files(argv[1]);
  std::size_t input = 0;
  for (const auto& file : files) input += file.size();
  std::printf("%zu files, %zu bytes\n", files.size(), input);

  std::vector<unsigned char> out;
  std::size_t reference = 0;
  // An untimed pass gives the size that every row is divided by. zlib's default level stands for
  // 6, so the first row should read 1.0000.
  for (const auto& file : files) reference += zlib_size(file, Z_DEFAULT_COMPRESSION, out);
  measure("zlib 6", files, runs, static_cast<double>(reference), input,
          [](const std::string& file, auto& buffer) { return zlib_size(file, 6, buffer); });
  for (int level = 1; level <= 9; ++level) {
    // One compressor serves all files and runs of a level, so its set-up is not timed, whereas
    // zlib_size sets up and ends its stream inside the timed call.
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    const std::string name = "libdeflate " + std::to_string(level);
    measure(name.c_str(), files, runs, static_cast<double>(reference), input,
            [compressor](const std::string& file, auto& buffer) {
              return libdeflate_size(compressor, file, buffer);
            });
    libdeflate_free_compressor(compressor);
  }
  return 0;
}
