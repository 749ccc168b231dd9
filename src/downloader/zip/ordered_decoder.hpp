#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.hpp"
#include "base/result.hpp"
#include "downloader/zip/zip_archive.hpp"

namespace launcher::downloader::zip {

// What an entry is, as both the decoding and the extraction read it from its description.
struct EntryShape {
  // Of the parent folder below the destination; none when the name is unsafe.
  std::optional<std::vector<std::string_view>> components;
  std::optional<std::string_view> name;  // none: the path is the folder itself
  std::optional<std::uint32_t> mode;
  bool symlink = false;
};
// Views into `entry.name`, which must outlive the shape.
EntryShape shape_of(const ZipEntry& entry);

// One entry as a worker opened it, before its content.
struct DescribedEntry {
  Result<ZipEntry> entry;  // or the cause of a "Zip entry error"
  bool folder = false;     // described by the central directory alone: nothing was opened
  // The target of a link entry, read whole (or the cause of its failure).
  std::optional<Result<std::string>> link_target;
};

// A piece of an entry's decoded content, lent until give_back().
struct Piece {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// Decodes the entries of an archive on worker threads, each with a reader of its own, ahead of
// the extraction, which takes them in archive order: a file's decoding overlaps the writing of
// the files before it and, on two cores, the decoding of the next one. Content waits in a few
// buffers, shared so that the entry being written always gets one; an entry ahead of it waits
// for room rather than taking the last few. Decoding has no effect on disk, so an extraction that
// stops at an entry leaves the same files as one that decoded nothing ahead.
class OrderedDecoder {
 public:
  // Another reader of the same archive; none when it cannot be opened.
  using OpenReader = std::function<std::optional<ZipArchive>()>;

  // Decodes the entries at `indices`, in that order: one worker reads through `first`, and
  // `more` others each open a reader of their own on their own thread, since opening one reads
  // the whole central directory. A worker whose reader cannot be opened leaves its share to the
  // others.
  OrderedDecoder(ZipArchive first, OpenReader open, unsigned more,
                 std::vector<std::uint64_t> indices);
  OrderedDecoder(const OrderedDecoder&) = delete;
  OrderedDecoder& operator=(const OrderedDecoder&) = delete;
  ~OrderedDecoder();

  std::size_t count() const { return indices_.size(); }

  // The next entry in order, once its worker described it. Its content, for a file with a
  // name, comes from next_piece(); finish() moves on to the entry after it.
  DescribedEntry next();
  // The next piece of the current entry's content; none at its end, a failure for content that
  // could not be read, decoded or checked (nothing comes after it).
  Result<std::optional<Piece>> next_piece();
  void give_back(Piece piece);
  // Done with the current entry, whether or not its content was taken to the end.
  void finish();

 private:
  struct Slot {
    std::optional<DescribedEntry> described;
    std::deque<Piece> pieces;
    bool ended = false;
    std::optional<std::string> failure;
  };

  void work(std::size_t worker);
  // Describes the entry at `position` and decodes its content.
  void take(ZipArchive& reader, std::size_t position);
  // Claims the next position, waiting while it is too far ahead; none when there is none.
  std::optional<std::size_t> claim();
  void publish(std::size_t position, DescribedEntry described);
  void decode(std::size_t position, ByteSource& content);
  // A buffer for the entry at `position`; none when the entry is no longer wanted.
  std::uint8_t* acquire(std::size_t position);
  // Whether the extraction still wants the content of `position`, which it has not passed.
  bool wanted(std::size_t position) const REQUIRES(mutex_);
  Slot& slot(std::size_t position) REQUIRES(mutex_);

  const std::vector<std::uint64_t> indices_;
  const OpenReader open_;
  std::vector<std::optional<ZipArchive>> readers_;  // each worker's own
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers_;
  Mutex mutex_;
  CondVar writer_wakes_;  // the current entry was described, got a piece or ended
  CondVar worker_wakes_;  // a buffer was freed or the current entry moved on
  std::vector<std::uint8_t*> free_ GUARDED_BY(mutex_);
  std::deque<Slot> slots_ GUARDED_BY(mutex_);  // from the current entry to the last claimed
  std::size_t head_ GUARDED_BY(mutex_) = 0;    // the position of the current entry
  std::size_t claimed_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> workers_;
};

}  // namespace launcher::downloader::zip
