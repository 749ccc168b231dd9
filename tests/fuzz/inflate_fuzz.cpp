// libFuzzer target over our inflater: as plain Deflate it must agree with zlib on every input
// (accepted or not, and the same content); as Deflate64 it runs for the sanitizers.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "downloader/zip/deflate64.hpp"
#include "support/zlib_inflate.hpp"

namespace {

using launcher::Result;
using launcher::downloader::zip::ByteSource;
using launcher::downloader::zip::Deflate64Inflater;
using launcher::downloader::zip::DeflateFormat;

class MemorySource final : public ByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    // Odd piece sizes move the refill points around.
    const std::size_t n = std::min({out.size(), left_, std::size_t{977}});
    std::memcpy(out.data(), data_, n);
    data_ += n;
    left_ -= n;
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t left_;
};

constexpr std::size_t LIMIT = 1 << 20;  // content beyond this is not compared

struct Inflated {
  bool ok = false;
  std::string content;
};

Inflated ours(const std::uint8_t* data, std::size_t size, DeflateFormat format) {
  MemorySource source(data, size);
  Deflate64Inflater inflater(source, format);
  Inflated result;
  std::vector<std::uint8_t> buffer(65536);
  while (result.content.size() < LIMIT) {
    auto got = inflater.read(buffer);
    if (!got) return result;
    if (*got == 0) {
      result.ok = true;
      return result;
    }
    result.content.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const launcher::testing::ZlibInflated expected =
      launcher::testing::zlib_inflate({reinterpret_cast<const char*>(data), size}, LIMIT);
  const Inflated got = ours(data, size, DeflateFormat::Deflate);
  if (expected.content.size() < LIMIT && got.content.size() < LIMIT) {
    if (got.ok != expected.ok || (got.ok && got.content != expected.content)) std::abort();
  }
  ours(data, size, DeflateFormat::Deflate64);
  return 0;
}
