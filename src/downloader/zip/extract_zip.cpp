#include "downloader/zip/extract_zip.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <optional>
#include <string_view>
#include <system_error>

#include "downloader/zip/background_writer.hpp"
#include "downloader/zip/checked_content.hpp"
#include "downloader/zip/content_copy.hpp"
#include "downloader/zip/destination_dir.hpp"
#include "downloader/zip/entry_path.hpp"
#include "downloader/zip/unix_mode.hpp"
#include "downloader/zip/zip_archive.hpp"
#include "lib/text.hpp"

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
Status unless_escaping(const std::error_code& error, std::string_view message) {
  if (error == zip::ESCAPES) return {};
  return fail(fmt::format(fmt::runtime(message), error.message()));
}

Status extract_symlink(const PlacedDir& parent, std::optional<std::string_view> name,
                       zip::ByteSource& content) {
  auto target = zip::read_link_target(content);
  if (target && !is_valid_utf8(*target)) target = fail("link target is not valid UTF-8");
  if (!target) return fail(fmt::format("Failed to read symlink target: {}", target.error()));
  if (!zip::link_target_stays_inside(*target, parent.path.size())) return {};
  if (!name) {  // the entry names a directory: there is no link to replace
    return fail(fmt::format("Failed to create symlink: {}",
                            std::make_error_code(std::errc::file_exists).message()));
  }
  if (auto created = DestinationDir::create_symlink(parent, *name, *target)) {
    return fail(fmt::format("Failed to create symlink: {}", created.message()));
  }
  return {};
}

Status extract_file(DestinationDir& destination, PlacedDir parent,
                    std::optional<std::string_view> name, zip::ByteSource& content,
                    std::optional<std::uint32_t> mode, zip::BackgroundWriter& writer) {
  if (!name) {
    return fail(fmt::format("Failed to create file: {}",
                            std::make_error_code(std::errc::is_a_directory).message()));
  }
  auto file = destination.create_file(std::move(parent), *name);
  if (!file) return unless_escaping(file.error(), "Failed to create file: {}");
  if (auto copied = zip::copy_to_file(content, file->get(), writer); !copied) {
    return fail(fmt::format("Failed to extract file: {}", copied.error()));
  }
  // The permission bits include set-user, set-group and sticky; a failure leaves the defaults.
  if (mode) fchmod(file->get(), static_cast<mode_t>(*mode & 07777));
  return {};
}

Status extract_entry(zip::ZipArchive& archive, std::uint64_t index, DestinationDir& destination,
                     zip::BackgroundWriter& writer) {
  auto opened = archive.open_entry(index);
  if (!opened) return fail(fmt::format("Zip entry error: {}", opened.error()));
  const zip::ZipEntry& entry = opened->entry;
  const auto decoded =
      zip::make_entry_decoder(static_cast<zip::Method>(entry.method), *opened->raw, entry.size);
  zip::CheckedContent content(*decoded, entry.size, entry.crc);

  const auto components = zip::safe_components(entry.name);
  if (!components) return {};
  if (zip::is_directory_name(entry.name)) {
    auto dir = destination.directory(*components, Missing::Create);
    if (!dir) return unless_escaping(dir.error(), "Failed to create dir: {}");
    return {};
  }

  // A name that ends in ".." (or is empty) is the directory itself, with nothing to create in it.
  std::span<const std::string_view> parent_components(*components);
  std::optional<std::string_view> name;
  if (!components->empty()) {
    parent_components = parent_components.first(components->size() - 1);
    if (components->back() != "..") name = components->back();
  }
  auto parent = destination.directory(parent_components, Missing::Create);
  if (!parent) return unless_escaping(parent.error(), "Failed to create parent dir: {}");

  const std::optional<std::uint32_t> mode =
      zip::unix_mode(entry.made_by, entry.external_attributes);
  if (mode && zip::is_symlink_mode(*mode)) return extract_symlink(*parent, name, content);
  return extract_file(destination, std::move(*parent), name, content, mode, writer);
}

}  // namespace

Status extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest) {
  auto opened = zip::ZipArchive::open(archive);
  if (!opened) {
    const std::string& detail = opened.error().detail;
    if (opened.error().stage == zip::ZipOpenError::Stage::OpenFile) {
      return fail(fmt::format("Failed to open zip: {}", detail));
    }
    return fail(fmt::format("Invalid zip archive: {}", detail));
  }
  DestinationDir destination(dest);
  zip::BackgroundWriter writer(WRITE_BUFFER_SIZE, WRITE_BUFFERS);
  const std::uint64_t count = opened->entry_count();
  for (std::uint64_t index = 0; index < count; ++index) {
    if (auto extracted = extract_entry(*opened, index, destination, writer); !extracted) {
      return extracted;
    }
  }
  return {};
}

}  // namespace launcher::downloader
