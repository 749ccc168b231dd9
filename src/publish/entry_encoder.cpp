/*
 * Turns an entry's whole content into its stored bytes, and names the encoder setup that does so.
 * Deflate goes through a libdeflate compressor that takes the input in one call; the other methods
 * go through a streaming compressor whose output is gathered in the same buffer. Creation sets up
 * exactly one of the two, and compression picks its path by which one is there.
 */
#include "publish/entry_encoder.hpp"

#include <bzlib.h>
#include <fmt/format.h>
#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>

#include "publish/chunked_entry.hpp"

namespace launcher::publish {

void EntryEncoder::FreeDeflate::operator()(libdeflate_compressor* compressor) const {
  libdeflate_free_compressor(compressor);
}

EntryEncoder::EntryEncoder(EntryEncoder&&) noexcept = default;
EntryEncoder& EntryEncoder::operator=(EntryEncoder&&) noexcept = default;
EntryEncoder::~EntryEncoder() = default;

Result<EntryEncoder> EntryEncoder::create(ZipMethod method) {
  EntryEncoder encoder(method);
  if (method == ZipMethod::Deflate) {
    encoder.deflate_.reset(libdeflate_alloc_compressor(DEFLATE_LEVEL));
    if (!encoder.deflate_) return fail("cannot start a Deflate compressor");
    return encoder;
  }
  auto streaming = make_zip_compressor(method, streaming_level(method));
  if (!streaming) return fail(streaming.error());
  encoder.streaming_ = std::move(*streaming);
  return encoder;
}

Status EntryEncoder::compress(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out) {
  out.clear();
  if (deflate_) {
    // The bound is the largest size this input can compress to, so the output cannot run out of
    // room; the buffer is cut to the real size afterwards.
    out.resize(libdeflate_deflate_compress_bound(deflate_.get(), input.size()));
    const std::size_t size = libdeflate_deflate_compress(deflate_.get(), input.data(), input.size(),
                                                         out.data(), out.size());
    if (size == 0) return fail("Deflate failed");
    out.resize(size);
    return {};
  }
  // The same compressor serves one entry after another, so each starts from a fresh stream.
  if (auto ok = streaming_->reset(); !ok) return ok;
  const ZipCompressor::Emit emit = [&out](std::span<const std::uint8_t> bytes) -> Status {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return {};
  };
  // Empty input skips the feed, but finish still runs to close the stream.
  if (!input.empty()) {
    if (auto ok = streaming_->feed(input, emit); !ok) return ok;
  }
  return streaming_->finish(emit);
}

int streaming_level(ZipMethod method) { return method == ZipMethod::Deflate ? DEFLATE_LEVEL : 0; }

std::string encoder_identity(ZipMethod method, std::uint64_t chunk_threshold) {
  switch (method) {
    case ZipMethod::Stored:
      return "velmora-publish store";
    case ZipMethod::Deflate: {
      // The limit is shifted from bytes to MiB, so 256 << 20 reads as 256. A threshold of 0 leaves
      // out the piece sizes, as no file is cut then; 8388608 adds "pieces above 8388608 bytes" and
      // the three cut sizes.
      std::string identity = fmt::format(
          "velmora-publish deflate libdeflate {} level {}, from {} MiB zlib {}",
          LIBDEFLATE_VERSION_STRING, DEFLATE_LEVEL, WHOLE_ENTRY_LIMIT >> 20, zlibVersion());
      if (chunk_threshold > 0) {
        const auto& sizes = PIECE_SIZES;
        identity += fmt::format(", pieces above {} bytes cut {}/{}/{}", chunk_threshold, sizes.min,
                                sizes.average, sizes.max);
      }
      return identity;
    }
    case ZipMethod::Bzip2:
      return fmt::format("velmora-publish bzip2 {}", BZ2_bzlibVersion());
    case ZipMethod::Zstandard:
      return fmt::format("velmora-publish zstd {}", ZSTD_versionString());
  }
  return "velmora-publish";
}

}  // namespace launcher::publish
