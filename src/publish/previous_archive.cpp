#include "publish/previous_archive.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace launcher::publish {
namespace {

constexpr std::uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014b50;
constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t LOCATOR_SIZE = 20;
constexpr std::size_t ZIP64_END_SIZE = 56;
constexpr std::size_t CENTRAL_HEADER_SIZE = 46;
constexpr std::uint32_t MAX_32 = 0xFFFFFFFF;
constexpr std::uint16_t ZIP64_EXTRA_ID = 0x0001;
constexpr std::uint64_t MAX_COMMENT = 0xFFFF;

// Little-endian fields of a byte buffer; reads past its end give 0, and the callers check
// lengths before they rely on a value.
struct Fields {
  std::span<const std::uint8_t> bytes;

  std::uint64_t get(std::size_t at, std::size_t width) const {
    if (at + width > bytes.size()) return 0;
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = value << 8 | bytes[at + i];
    return value;
  }
  std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(get(at, 2)); }
  std::uint32_t u32(std::size_t at) const { return static_cast<std::uint32_t>(get(at, 4)); }
  std::uint64_t u64(std::size_t at) const { return get(at, 8); }
};

// Fills the fields a ZIP64 extra record stands in for, in their fixed order.
void apply_zip64_extra(Fields extra, ArchivedEntry& entry) {
  std::size_t at = 0;
  while (at + 4 <= extra.bytes.size()) {
    const std::uint16_t id = extra.u16(at);
    const std::uint16_t length = extra.u16(at + 2);
    if (id == ZIP64_EXTRA_ID) {
      std::size_t field = at + 4;
      for (std::uint64_t* value : {&entry.size, &entry.compressed_size, &entry.local_offset}) {
        if (*value != MAX_32 || field + 8 > at + 4 + length) continue;
        *value = extra.u64(field);
        field += 8;
      }
      return;
    }
    at += 4 + std::size_t{length};
  }
}

}  // namespace

Result<PreviousArchive> PreviousArchive::open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return fail(fmt::format("cannot look at {}: {}", path.string(), std::strerror(errno)));
  }
  PreviousArchive archive(path, std::move(fd));
  if (auto ok = archive.read_directory(static_cast<std::uint64_t>(st.st_size)); !ok)
    return fail(ok.error());
  return archive;
}

const ArchivedEntry* PreviousArchive::find(const std::string& name) const {
  const auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

Status PreviousArchive::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("cannot read {}: {}", path_.string(), std::strerror(errno)));
    if (n == 0) return fail(fmt::format("{} ends early", path_.string()));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status PreviousArchive::read_directory(std::uint64_t file_size) {
  const auto broken = [&](std::string_view what) {
    return fail(fmt::format("{} is not an archive this tool wrote: {}", path_.string(), what));
  };
  // The end record sits at the very end, behind a comment of up to 64 KiB.
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, END_SIZE + MAX_COMMENT);
  std::vector<std::uint8_t> tail(tail_size);
  if (auto ok = read(file_size - tail_size, tail); !ok) return ok;
  const Fields fields{tail};
  std::optional<std::size_t> end;
  for (std::size_t at = tail.size() >= END_SIZE ? tail.size() - END_SIZE + 1 : 0; at-- > 0;) {
    if (fields.u32(at) == END_SIGNATURE && at + END_SIZE + fields.u16(at + 20) == tail.size()) {
      end = at;
      break;
    }
  }
  if (!end) return broken("no end record");
  comment_.assign(tail.begin() + static_cast<std::ptrdiff_t>(*end + END_SIZE), tail.end());
  std::uint64_t count = fields.u16(*end + 10);
  std::uint64_t directory_size = fields.u32(*end + 12);
  std::uint64_t directory_offset = fields.u32(*end + 16);
  const std::uint64_t end_offset = file_size - tail_size + *end;
  if (end_offset >= LOCATOR_SIZE + ZIP64_END_SIZE) {
    std::vector<std::uint8_t> locator(LOCATOR_SIZE);
    if (auto ok = read(end_offset - LOCATOR_SIZE, locator); !ok) return ok;
    if (Fields{locator}.u32(0) == ZIP64_LOCATOR_SIGNATURE) {
      std::vector<std::uint8_t> zip64_end(ZIP64_END_SIZE);
      if (auto ok = read(Fields{locator}.u64(8), zip64_end); !ok) return ok;
      const Fields record{zip64_end};
      if (record.u32(0) != ZIP64_END_SIGNATURE) return broken("a broken ZIP64 end record");
      count = record.u64(32);
      directory_size = record.u64(40);
      directory_offset = record.u64(48);
    }
  }
  if (directory_offset + directory_size > end_offset) return broken("a broken end record");
  directory_offset_ = directory_offset;

  std::vector<std::uint8_t> directory(directory_size);
  if (auto ok = read(directory_offset, directory); !ok) return ok;
  const Fields central{directory};
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (at + CENTRAL_HEADER_SIZE > directory.size() ||
        central.u32(at) != CENTRAL_HEADER_SIGNATURE) {
      return broken("a broken central directory");
    }
    const std::size_t name_length = central.u16(at + 28);
    const std::size_t extra_length = central.u16(at + 30);
    const std::size_t comment_length = central.u16(at + 32);
    const std::size_t next = at + CENTRAL_HEADER_SIZE + name_length + extra_length + comment_length;
    if (next > directory.size()) return broken("a broken central directory");
    ArchivedEntry entry;
    entry.method = central.u16(at + 10);
    entry.crc = central.u32(at + 16);
    entry.compressed_size = central.u32(at + 20);
    entry.size = central.u32(at + 24);
    entry.external_attributes = central.u32(at + 38);
    entry.local_offset = central.u32(at + 42);
    const auto name_at = directory.begin() + static_cast<std::ptrdiff_t>(at + CENTRAL_HEADER_SIZE);
    std::string name(name_at, name_at + static_cast<std::ptrdiff_t>(name_length));
    apply_zip64_extra(
        Fields{std::span(directory).subspan(at + CENTRAL_HEADER_SIZE + name_length, extra_length)},
        entry);
    if (entry.local_offset + entry.compressed_size > directory_offset) {
      return broken(fmt::format("entry {} runs past the central directory", name));
    }
    entries_.insert_or_assign(std::move(name), entry);
    at = next;
  }
  return {};
}

}  // namespace launcher::publish
