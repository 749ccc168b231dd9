/*
 * Streams a file through one buffer that is reused for the whole read. next() first has fill()
 * bring enough bytes ahead, lets next_cut() choose the length, then moves `start_` past the piece;
 * the unread bytes lie between `start_` and `end_`.
 */
#include "downloader/chunking/piece_reader.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace launcher::downloader::chunking {
namespace {

// Read in large blocks beside the piece being cut, for few system calls.
constexpr std::size_t READ_AHEAD = std::size_t{4} << 20;

}  // namespace

PieceReader::PieceReader(UniqueFd fd, const ChunkSizes& sizes)
    : fd_(std::move(fd)), sizes_(sizes), buffer_(sizes.max + READ_AHEAD) {}

Result<PieceReader> PieceReader::open(const std::filesystem::path& path, const ChunkSizes& sizes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return fail(
        fmt::format("cannot read {}: {}", path.string(), std::generic_category().message(errno)));
  }
  PieceReader reader(std::move(fd), sizes);
  reader.path_ = path;
  return reader;
}

// Until a whole maximum piece lies ahead of `start_`, or the file ends.
Status PieceReader::fill() {
  // With less than a maximum ahead before the file's end, next_cut() could cut where the buffer
  // stops and not where the content says.
  if (end_ - start_ >= sizes_.max || at_end_) return {};
  // Moving the unread bytes to the front makes room and overwrites what earlier spans pointed at.
  // The two ranges may overlap, hence memmove.
  std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
  end_ -= start_;
  start_ = 0;
  while (end_ < buffer_.size()) {
    const ssize_t got = ::read(fd_.get(), buffer_.data() + end_, buffer_.size() - end_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      return fail(fmt::format("cannot read {}: {}", path_.string(),
                              std::generic_category().message(errno)));
    }
    if (got == 0) {
      at_end_ = true;
      break;
    }
    end_ += static_cast<std::size_t>(got);
  }
  return {};
}

Result<std::span<const std::uint8_t>> PieceReader::next() {
  if (auto filled = fill(); !filled) return fail(filled.error());
  const std::span<const std::uint8_t> ahead(buffer_.data() + start_, end_ - start_);
  // With nothing ahead the cut is 0, which gives the empty span that marks the end.
  const std::size_t cut = next_cut(sizes_, ahead);
  start_ += cut;
  return ahead.first(cut);
}

}  // namespace launcher::downloader::chunking
