#include "downloader/zip/ordered_decoder.hpp"

#include <utility>

#include "downloader/zip/checked_content.hpp"
#include "downloader/zip/content_copy.hpp"
#include "downloader/zip/entry_path.hpp"
#include "downloader/zip/unix_mode.hpp"

namespace launcher::downloader::zip {
namespace {

// Large pieces for few system calls; enough of them that the next file's decoding runs on while
// a large one is written (32 of them: 8 MiB).
constexpr std::size_t PIECE_SIZE = std::size_t{256} * 1024;
constexpr std::size_t PIECES = 32;
// Kept for the current entry: its decoder and the writer then take turns on more than one
// buffer, however far ahead the other decoder has filled the rest.
constexpr std::size_t KEPT_FOR_CURRENT = 4;
// Entries claimed ahead of the current one; a folder or a link costs no buffer, so this bounds
// what waits in the slots.
constexpr std::size_t MAX_AHEAD = 64;

}  // namespace

EntryShape shape_of(const ZipEntry& entry) {
  EntryShape shape;
  shape.components = safe_components(entry.name);
  if (!shape.components) return shape;
  // A name that ends in ".." (or is empty) is the directory itself, with nothing to create in it.
  if (!shape.components->empty()) {
    const std::string_view last = shape.components->back();
    shape.components->pop_back();
    if (last != "..") shape.name = last;
  }
  shape.mode = unix_mode(entry.made_by, entry.external_attributes);
  shape.symlink = shape.mode && is_symlink_mode(*shape.mode);
  return shape;
}

OrderedDecoder::OrderedDecoder(ZipArchive first, OpenReader open, unsigned more,
                               std::vector<std::uint64_t> indices)
    : indices_(std::move(indices)), open_(std::move(open)), readers_(1 + more) {
  readers_.front() = std::move(first);
  {
    const MutexLock lock(mutex_);
    for (std::size_t i = 0; i < PIECES; ++i) {
      buffers_.emplace_back(new std::uint8_t[PIECE_SIZE]);
      free_.push_back(buffers_.back().get());
    }
  }
  for (std::size_t w = 0; w < readers_.size(); ++w) workers_.emplace_back([this, w] { work(w); });
}

OrderedDecoder::~OrderedDecoder() {
  {
    const MutexLock lock(mutex_);
    stopping_ = true;
  }
  worker_wakes_.notify_all();
  writer_wakes_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

OrderedDecoder::Slot& OrderedDecoder::slot(std::size_t position) {
  return slots_[position - head_];
}

bool OrderedDecoder::wanted(std::size_t position) const { return !stopping_ && position >= head_; }

std::optional<std::size_t> OrderedDecoder::claim() {
  const MutexLock lock(mutex_);
  while (!stopping_ && claimed_ < indices_.size() && claimed_ >= head_ + MAX_AHEAD) {
    worker_wakes_.wait(mutex_);
  }
  if (stopping_ || claimed_ == indices_.size()) return std::nullopt;
  slots_.emplace_back();
  return claimed_++;
}

void OrderedDecoder::publish(std::size_t position, DescribedEntry described) {
  {
    const MutexLock lock(mutex_);
    if (!wanted(position)) return;
    slot(position).described = std::move(described);
    if (position != head_) return;
  }
  writer_wakes_.notify_one();
}

void OrderedDecoder::work(std::size_t worker) {
  std::optional<ZipArchive>& opened = readers_[worker];
  if (!opened) {
    try {
      opened = open_();
    } catch (...) {
      return;  // as a reader that cannot be opened: the others take its share
    }
  }
  if (!opened) return;
  ZipArchive& reader = *opened;
  for (;;) {
    const std::optional<std::size_t> claimed = claim();
    if (!claimed) return;
    take(reader, *claimed);
  }
}

void OrderedDecoder::take(ZipArchive& reader, std::size_t position) {
  const std::uint64_t index = indices_[position];
  DescribedEntry described{reader.entry(index), false, std::nullopt};
  if (!described.entry || is_directory_name(described.entry->name)) {
    described.folder = described.entry.has_value();
    publish(position, std::move(described));
    return;
  }
  auto opened = reader.open_entry(index);
  if (!opened) {
    publish(position, {fail(std::move(opened.error())), false, std::nullopt});
    return;
  }
  const ZipEntry& entry = opened->entry;
  const auto decoder =
      make_entry_decoder(static_cast<Method>(entry.method), *opened->raw, entry.size);
  CheckedContent content(*decoder, entry.size, entry.crc);
  const EntryShape shape = shape_of(entry);
  if (shape.components && shape.symlink) described.link_target = read_link_target(content);
  const bool file = shape.components && !shape.symlink && shape.name;
  publish(position, std::move(described));
  if (file) decode(position, content);
}

std::uint8_t* OrderedDecoder::acquire(std::size_t position) {
  const MutexLock lock(mutex_);
  while (wanted(position) &&
         (free_.empty() || (position != head_ && free_.size() <= KEPT_FOR_CURRENT))) {
    worker_wakes_.wait(mutex_);
  }
  if (!wanted(position)) return nullptr;
  std::uint8_t* buffer = free_.back();
  free_.pop_back();
  return buffer;
}

void OrderedDecoder::decode(std::size_t position, ByteSource& content) {
  for (;;) {
    std::uint8_t* buffer = acquire(position);
    if (buffer == nullptr) return;
    auto filled = read_fully(content, {buffer, PIECE_SIZE});
    bool keep = false;
    bool for_writer = false;
    {
      const MutexLock lock(mutex_);
      keep = filled && *filled > 0 && wanted(position);
      if (keep) {
        slot(position).pieces.push_back({buffer, *filled});
      } else {
        free_.push_back(buffer);
        if (wanted(position)) {
          if (!filled) slot(position).failure = std::move(filled.error());
          slot(position).ended = true;
        }
      }
      // Only the current entry's news is the writer's; an entry ahead waits its turn.
      for_writer = position == head_;
    }
    if (for_writer) writer_wakes_.notify_one();
    if (!keep) {
      worker_wakes_.notify_all();
      return;
    }
  }
}

DescribedEntry OrderedDecoder::next() {
  const MutexLock lock(mutex_);
  while (slots_.empty() || !slots_.front().described) writer_wakes_.wait(mutex_);
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): waited for above
  return std::move(*slots_.front().described);
}

Result<std::optional<Piece>> OrderedDecoder::next_piece() {
  const MutexLock lock(mutex_);
  Slot& current = slots_.front();
  while (current.pieces.empty() && !current.ended) writer_wakes_.wait(mutex_);
  if (!current.pieces.empty()) {
    const Piece piece = current.pieces.front();
    current.pieces.pop_front();
    return piece;
  }
  if (current.failure) return fail(std::move(*current.failure));
  return std::nullopt;
}

void OrderedDecoder::give_back(Piece piece) {
  {
    const MutexLock lock(mutex_);
    free_.push_back(piece.data);
  }
  worker_wakes_.notify_all();
}

void OrderedDecoder::finish() {
  {
    const MutexLock lock(mutex_);
    for (const Piece& piece : slots_.front().pieces) free_.push_back(piece.data);
    slots_.pop_front();
    ++head_;
  }
  worker_wakes_.notify_all();
}

}  // namespace launcher::downloader::zip
