#pragma once

#include <cstdint>
#include <memory>

#include "downloader/zip/entry_decoder.hpp"

// One factory per decoding library; make_entry_decoder picks among them.
namespace launcher::downloader::zip {

std::unique_ptr<ByteSource> make_deflate_decoder(ByteSource& raw);
std::unique_ptr<ByteSource> make_bzip2_decoder(ByteSource& raw);
std::unique_ptr<ByteSource> make_lzma_decoder(ByteSource& raw, std::uint64_t size);
std::unique_ptr<ByteSource> make_xz_decoder(ByteSource& raw);
std::unique_ptr<ByteSource> make_zstd_decoder(ByteSource& raw);

}  // namespace launcher::downloader::zip
