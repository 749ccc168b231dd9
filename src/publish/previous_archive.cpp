/*
 * Opens an existing zip archive and indexes its central directory so that stored bytes can be
 * looked up and read again. open hands the file size to read_directory, which finds the end
 * records in the tail, reads the directory and fills the name map; only then does a caller get the
 * archive. Afterwards find and read change no state.
 */
#include "publish/previous_archive.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace launcher::publish {

namespace zip = downloader::zip;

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

// The pointer refers into the archive's own map, so it must not be used after the archive is gone;
// an unknown name gives null.
const zip::DirectoryRecord* PreviousArchive::find(const std::string& name) const {
  const auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

Status PreviousArchive::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    // Reads at an explicit offset, so calls from several threads do not disturb each other's
    // position.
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
  // The end records in the file's last bytes say where the directory starts; it is then read
  // from there to the end, end records included.
  const std::uint64_t tail_size = std::min(file_size, zip::MAX_DIRECTORY_END_SIZE);
  std::vector<std::uint8_t> tail(tail_size);
  if (auto ok = read(file_size - tail_size, tail); !ok) return ok;
  auto end = zip::read_directory_end(tail, file_size - tail_size);
  if (!end) return broken(end.error());
  // The first test keeps the subtraction in the second from wrapping. With the directory at 900
  // and the end records at 1000, a size of 100 passes and 101 is refused.
  if (end->offset > end->records_offset || end->size > end->records_offset - end->offset) {
    return broken("a broken end record");
  }

  std::vector<std::uint8_t> directory(file_size - end->offset);
  if (auto ok = read(end->offset, directory); !ok) return ok;
  auto records = zip::read_central_directory(directory, end->offset, file_size);
  if (!records) return broken(records.error());
  for (zip::DirectoryRecord& record : *records) {
    // Records at or past the directory were refused, so this cannot wrap.
    if (record.compressed_size > end->offset - record.local_offset) {
      return broken(fmt::format("entry {} runs past the central directory", record.raw_name));
    }
    // The name is copied out first because the record is moved in the same call. Of two entries
    // with one name, the later replaces the earlier.
    std::string name = record.raw_name;
    entries_.insert_or_assign(std::move(name), std::move(record));
  }
  comment_ = std::move(end->comment);
  directory_offset_ = end->offset;
  return {};
}

}  // namespace launcher::publish
