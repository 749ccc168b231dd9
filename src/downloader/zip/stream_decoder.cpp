#include "downloader/zip/stream_decoder.hpp"

namespace launcher::downloader::zip {
namespace {

constexpr std::size_t RAW_BUFFER_SIZE = std::size_t{256} * 1024;

}  // namespace

StreamDecoder::StreamDecoder(ByteSource& raw) : raw_(raw) {}

Result<std::size_t> StreamDecoder::read(std::span<std::uint8_t> out) {
  if (!started_) {
    started_ = true;
    buffer_.reset(new std::uint8_t[RAW_BUFFER_SIZE]);
    if (auto started = start(raw_); !started) return tl::unexpected(started.error());
  }
  std::size_t produced = 0;
  while (produced < out.size() && !ended_) {
    if (begin_ == end_ && !input_ended_) {
      auto got = raw_.read({buffer_.get(), RAW_BUFFER_SIZE});
      if (!got) return got;
      begin_ = 0;
      end_ = *got;
      input_ended_ = *got == 0;
    }
    auto done = step({buffer_.get() + begin_, end_ - begin_}, out.subspan(produced), input_ended_);
    if (!done) return tl::unexpected(done.error());
    begin_ += done->consumed;
    produced += done->produced;
    ended_ = done->ended;
    if (done->consumed == 0 && done->produced == 0 && !done->ended) {
      // Without input the library wants bytes that will never come; a library that takes nothing
      // and gives nothing with input and room left is stuck on bad data.
      if (input_ended_) return fail(TRUNCATED_DATA);
      if (begin_ != end_) return fail("compressed data is corrupt");
    }
  }
  return produced;
}

}  // namespace launcher::downloader::zip
