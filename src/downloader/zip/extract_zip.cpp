#include "downloader/zip/extract_zip.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <optional>
#include <string_view>
#include <system_error>

#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "downloader/zip/background_writer.hpp"
#include "downloader/zip/checked_content.hpp"
#include "downloader/zip/content_copy.hpp"
#include "downloader/zip/destination_dir.hpp"
#include "downloader/zip/entry_path.hpp"
#include "downloader/zip/unix_mode.hpp"
#include "downloader/zip/zip_archive.hpp"

namespace launcher::downloader {
namespace {

using zip::DestinationDir;
using zip::Missing;
using zip::PlacedDir;

// Content goes to the files through a few large buffers: large for few system calls, several so
// that decoding never waits for the disk unless the disk is the slower of the two.
constexpr std::size_t WRITE_BUFFER_SIZE = std::size_t{512} * 1024;
constexpr std::size_t WRITE_BUFFERS = 4;

// An entry whose path leads out of the destination through a link is skipped like an entry
// with an unsafe name.
[[nodiscard]] Status unless_escaping(const std::error_code& error, std::string_view message) {
  if (error == zip::ESCAPES) return {};
  return fail(fmt::format(fmt::runtime(message), error.message()));
}

[[nodiscard]] Status extract_symlink(DestinationDir& destination, const PlacedDir& parent,
                                     std::optional<std::string_view> name,
                                     zip::ByteSource& content) {
  auto target = zip::read_link_target(content);
  if (target && !is_valid_utf8(*target)) target = fail("link target is not valid UTF-8");
  if (!target) return fail(fmt::format("Failed to read symlink target: {}", target.error()));
  if (!zip::link_target_stays_inside(*target, parent.path.size())) return {};
  if (!name) {  // the entry names a directory: there is no link to replace
    return fail(fmt::format("Failed to create symlink: {}",
                            std::make_error_code(std::errc::file_exists).message()));
  }
  if (auto created = destination.create_symlink(parent, *name, *target)) {
    return fail(fmt::format("Failed to create symlink: {}", created.message()));
  }
  return {};
}

// The loop over the entries. A file's last pieces are still being written while the next
// entry is opened and its first piece decoded; that overlap is where most of the speed of an
// archive of many small files comes from. Nothing on disk changes for the next entry before
// the previous file's writes have finished, and a failure among them is reported as that
// entry's, so the extraction still ends at the first failing entry.
class Extraction {
 public:
  Extraction(zip::ZipArchive& archive, const std::filesystem::path& dest)
      : archive_(archive), destination_(dest), writer_(WRITE_BUFFER_SIZE, WRITE_BUFFERS) {}

  // Every entry, or those at `indices`.
  [[nodiscard]] Status run(std::optional<std::span<const std::uint64_t>> indices) {
    const std::uint64_t count = indices ? indices->size() : archive_.entry_count();
    for (std::uint64_t i = 0; i < count; ++i) {
      if (auto extracted = entry(indices ? (*indices)[i] : i); !extracted) {
        if (auto settled = settle(); !settled) return settled;
        return extracted;
      }
    }
    return settle();
  }

 private:
  // Waits for the writes of the file before; their failure is that file's.
  [[nodiscard]] Status settle() {
    if (!pending_) return {};
    const std::error_code written = writer_.finish();
    pending_.reset();
    if (written) return fail(fmt::format("Failed to extract file: {}", written.message()));
    return {};
  }

  [[nodiscard]] Status entry(std::uint64_t index) {
    // A folder is all in the central directory: its local header is never read, so an archive
    // of changed entries alone need not hold it.
    auto described = archive_.entry(index);
    if (!described) return fail(fmt::format("Zip entry error: {}", described.error()));
    if (zip::is_directory_name(described->name)) return folder(described->name);

    auto opened = archive_.open_entry(index);
    if (!opened) return fail(fmt::format("Zip entry error: {}", opened.error()));
    const zip::ZipEntry& entry = opened->entry;
    const auto decoded =
        zip::make_entry_decoder(static_cast<zip::Method>(entry.method), *opened->raw, entry.size);
    zip::CheckedContent content(*decoded, entry.size, entry.crc);

    const auto components = zip::safe_components(entry.name);
    if (!components) return {};

    // A name that ends in ".." (or is empty) is the directory itself, with nothing to create in
    // it.
    std::span<const std::string_view> parent_components(*components);
    std::optional<std::string_view> name;
    if (!components->empty()) {
      parent_components = parent_components.first(components->size() - 1);
      if (components->back() != "..") name = components->back();
    }
    const std::optional<std::uint32_t> mode =
        zip::unix_mode(entry.made_by, entry.external_attributes);
    const bool symlink = mode && zip::is_symlink_mode(*mode);

    std::optional<zip::FirstPiece> first;
    if (!symlink && name) first = zip::read_first_piece(content, writer_);
    if (auto settled = settle(); !settled) {
      if (first) writer_.release(first->buffer);
      return settled;
    }
    auto parent = destination_.directory(parent_components, Missing::Create);
    if (!parent) {
      if (first) writer_.release(first->buffer);
      return unless_escaping(parent.error(), "Failed to create parent dir: {}");
    }
    if (symlink) return extract_symlink(destination_, *parent, name, content);
    if (!first || !name) {  // no name: the entry is the folder itself
      return fail(fmt::format("Failed to create file: {}",
                              std::make_error_code(std::errc::is_a_directory).message()));
    }
    return extract_file(std::move(*parent), *name, content, std::move(*first), mode);
  }

  [[nodiscard]] Status folder(std::string_view name) {
    const auto components = zip::safe_components(name);
    if (!components) return {};
    if (auto settled = settle(); !settled) return settled;
    auto dir = destination_.directory(*components, Missing::Create);
    if (!dir) return unless_escaping(dir.error(), "Failed to create dir: {}");
    return {};
  }

  [[nodiscard]] Status extract_file(PlacedDir parent, std::string_view name,
                                    zip::ByteSource& content, zip::FirstPiece first,
                                    std::optional<std::uint32_t> mode) {
    auto file = destination_.create_file(std::move(parent), name);
    if (!file) {
      writer_.release(first.buffer);
      return unless_escaping(file.error(), "Failed to create file: {}");
    }
    pending_ = std::move(*file);
    if (auto queued = zip::queue_content(content, std::move(first), pending_.get(), writer_);
        !queued) {
      return fail(fmt::format("Failed to extract file: {}", queued.error()));
    }
    // The permission bits include set-user, set-group and sticky; a failure leaves the
    // defaults. Writing through the open descriptor goes on unaffected.
    if (mode) fchmod(pending_.get(), static_cast<mode_t>(*mode & 07777));
    return {};
  }

  zip::ZipArchive& archive_;
  DestinationDir destination_;
  UniqueFd pending_;  // the file whose pieces may still be being written
  // Declared last so that it goes first: its thread finishes what is queued before the file
  // above is closed.
  zip::BackgroundWriter writer_;
};

[[nodiscard]] Status extract(tl::expected<zip::ZipArchive, zip::ZipOpenError> opened,
                             const std::filesystem::path& dest,
                             std::optional<std::span<const std::uint64_t>> indices) {
  if (!opened) {
    const std::string& detail = opened.error().detail;
    if (opened.error().stage == zip::ZipOpenError::Stage::OpenFile) {
      return fail(fmt::format("Failed to open zip: {}", detail));
    }
    return fail(fmt::format("Invalid zip archive: {}", detail));
  }
  return Extraction(*opened, dest).run(indices);
}

}  // namespace

Status extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest) {
  return extract(zip::ZipArchive::open(archive), dest, std::nullopt);
}

Status extract_zip(const std::filesystem::path& archive, const zip::CheckedTail& directory,
                   const std::filesystem::path& dest, std::span<const std::uint64_t> indices) {
  return extract(zip::ZipArchive::open(archive, directory), dest, indices);
}

}  // namespace launcher::downloader
