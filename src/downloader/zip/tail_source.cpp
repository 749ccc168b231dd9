/*
 * Presents a file's leading bytes and a block held in memory as one seekable, read-only stream for
 * libzip. The factory puts both in a heap state, and libzip then drives that state through the
 * callback, one command at a time. Reads and seeks share a single position, and a failed command
 * leaves its cause in the state's error for libzip to fetch next.
 */
#include "downloader/zip/tail_source.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace launcher::downloader::zip {
namespace {

struct TailSource {
  UniqueFd file;
  std::uint64_t offset = 0;  // where the held bytes begin
  std::vector<std::uint8_t> held;
  std::uint64_t position = 0;
  zip_error_t error{};

  std::uint64_t size() const { return offset + held.size(); }

  zip_int64_t read(void* data, zip_uint64_t length) {
    auto* out = static_cast<std::uint8_t*>(data);
    // Cannot wrap below zero: position starts at 0, reads stop at the size, and libzip's seek
    // helper rejects targets outside it.
    const std::uint64_t count = std::min<std::uint64_t>(length, size() - position);
    if (count == 0) return 0;
    if (position >= offset) {
      std::memcpy(out, held.data() + (position - offset), count);
      position += count;
      return static_cast<zip_int64_t>(count);
    }
    // A read never crosses the boundary; it comes back short instead. With offset 1000 and 200
    // held bytes, asking for 500 at position 900 gives at most 100 from the file, and the next
    // read starts in memory.
    const std::uint64_t from_file = std::min(count, offset - position);
    ssize_t got = 0;
    do {
      got = ::pread(file.get(), out, from_file, static_cast<off_t>(position));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      zip_error_set(&error, ZIP_ER_READ, errno);
      return -1;
    }
    if (got == 0) {  // the file is shorter than the archive it stands for
      zip_error_set(&error, ZIP_ER_EOF, 0);
      return -1;
    }
    position += static_cast<std::uint64_t>(got);
    return got;
  }
};

zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<TailSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      source->position = 0;
      return 0;
    case ZIP_SOURCE_READ:
      return source->read(data, length);
    // The descriptor and held bytes stay until the free command, so the source can be opened
    // again.
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->size = source->size();
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&source->error);
      delete source;  // NOLINT(cppcoreguidelines-owning-memory): libzip hands ownership back here
      return 0;
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t to = zip_source_seek_compute_offset(source->position, source->size(), data,
                                                            length, &source->error);
      if (to < 0) return -1;
      source->position = static_cast<std::uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(source->position);
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_SEEKABLE;
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

zip_source_t* tail_source(UniqueFd file, const CheckedTail& tail, zip_error_t* error) {
  auto* state = new TailSource{std::move(file), tail.offset, tail.bytes};  // NOLINT
  zip_error_init(&state->error);
  zip_source_t* source = zip_source_function_create(callback, state, error);
  // No source took the state over, so it is released here, and the null result goes to the caller.
  if (source == nullptr) {
    zip_error_fini(&state->error);
    delete state;  // NOLINT(cppcoreguidelines-owning-memory)
  }
  return source;
}

}  // namespace launcher::downloader::zip
