#include "downloader/zip/extract_zip.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "base/write_all.hpp"
#include "downloader/zip/destination_dir.hpp"
#include "downloader/zip/entry_path.hpp"
#include "downloader/zip/ordered_decoder.hpp"
#include "downloader/zip/zip_archive.hpp"

namespace launcher::downloader {
namespace {

using zip::DestinationDir;
using zip::Missing;
using zip::PlacedDir;

// An entry whose path leads out of the destination through a link is skipped like an entry
// with an unsafe name.
[[nodiscard]] Status unless_escaping(const std::error_code& error, std::string_view message) {
  if (error == zip::ESCAPES) return {};
  return fail(fmt::format(fmt::runtime(message), error.message()));
}

std::string joined(const std::vector<std::string>& components) {
  return fmt::format("{}", fmt::join(components, "/"));
}

[[nodiscard]] Status extract_symlink(DestinationDir& destination, const PlacedDir& parent,
                                     std::optional<std::string_view> name,
                                     Result<std::string> target, const PlacedCallback& placed) {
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
  if (placed) {
    std::vector<std::string> path = parent.path;
    path.emplace_back(*name);
    placed(joined(path), Placed::Link);
  }
  return {};
}

// The loop over the entries, in archive order, on the calling thread: every change on disk is
// made here, one entry after the other, while the decoder works ahead. The first failing entry
// ends the extraction, and the entries after it are never placed.
class Extraction {
 public:
  Extraction(zip::OrderedDecoder& decoder, const std::filesystem::path& dest,
             const PlacedCallback& placed)
      : decoder_(decoder), destination_(dest), placed_(placed) {}

  [[nodiscard]] Status run() {
    for (std::size_t i = 0; i < decoder_.count(); ++i) {
      if (auto extracted = entry(); !extracted) return extracted;
      decoder_.finish();
    }
    return {};
  }

 private:
  [[nodiscard]] Status entry() {
    zip::DescribedEntry described = decoder_.next();
    if (!described.entry) {
      return fail(fmt::format("Zip entry error: {}", described.entry.error()));
    }
    // A folder is all in the central directory: its local header is never read, so an archive
    // of changed entries alone need not hold it.
    const zip::ZipEntry& entry = *described.entry;
    if (described.folder) return folder(entry.name);

    const zip::EntryShape shape = zip::shape_of(entry);
    if (!shape.components) return {};
    auto parent = destination_.directory(*shape.components, Missing::Create);
    if (!parent) return unless_escaping(parent.error(), "Failed to create parent dir: {}");
    if (shape.symlink) {
      // A link entry's target is read whenever its name is safe.
      // NOLINTNEXTLINE(bugprone-unchecked-optional-access)
      return extract_symlink(destination_, *parent, shape.name, std::move(*described.link_target),
                             placed_);
    }
    if (!shape.name) {  // no name: the entry is the folder itself
      return fail(fmt::format("Failed to create file: {}",
                              std::make_error_code(std::errc::is_a_directory).message()));
    }
    return extract_file(std::move(*parent), *shape.name, shape.mode);
  }

  [[nodiscard]] Status folder(std::string_view name) {
    const auto components = zip::safe_components(name);
    if (!components) return {};
    auto dir = destination_.directory(*components, Missing::Create);
    if (!dir) return unless_escaping(dir.error(), "Failed to create dir: {}");
    return {};
  }

  [[nodiscard]] Status extract_file(PlacedDir parent, std::string_view name,
                                    std::optional<std::uint32_t> mode) {
    auto file = destination_.create_file(std::move(parent), name);
    if (!file) return unless_escaping(file.error(), "Failed to create file: {}");
    if (auto written = write_content(file->fd.get(), mode); !written) return written;
    file->fd.reset();
    if (placed_) placed_(joined(file->path), Placed::File);
    return {};
  }

  [[nodiscard]] Status write_content(int fd, std::optional<std::uint32_t> mode) {
    for (;;) {
      auto piece = decoder_.next_piece();
      if (!piece) return fail(fmt::format("Failed to extract file: {}", piece.error()));
      const std::optional<zip::Piece>& taken = *piece;
      if (!taken) break;
      const std::error_code written =
          write_all(fd, std::as_bytes(std::span(taken->data, taken->size)));
      decoder_.give_back(*taken);
      if (written) return fail(fmt::format("Failed to extract file: {}", written.message()));
    }
    // The permission bits include set-user, set-group and sticky; a failure leaves the
    // defaults.
    if (mode) fchmod(fd, static_cast<mode_t>(*mode & 07777));
    return {};
  }

  zip::OrderedDecoder& decoder_;
  DestinationDir destination_;
  const PlacedCallback& placed_;
};

// Decoding takes both cores where there are two; the calling thread writes.
constexpr unsigned MAX_DECODERS = 2;

using Opener = std::function<tl::expected<zip::ZipArchive, zip::ZipOpenError>()>;

[[nodiscard]] Status extract(const Opener& open, const std::filesystem::path& dest,
                             std::optional<std::span<const std::uint64_t>> indices,
                             const PlacedCallback& placed) {
  const unsigned decoders = std::clamp(std::thread::hardware_concurrency(), 1U, MAX_DECODERS);
  auto first = open();
  if (!first) {
    const std::string& detail = first.error().detail;
    if (first.error().stage == zip::ZipOpenError::Stage::OpenFile) {
      return fail(fmt::format("Failed to open zip: {}", detail));
    }
    return fail(fmt::format("Invalid zip archive: {}", detail));
  }
  std::vector<std::uint64_t> order;
  if (indices) {
    order.assign(indices->begin(), indices->end());
  } else {
    order.resize(first->entry_count());
    std::iota(order.begin(), order.end(), std::uint64_t{0});
  }
  // The other decoders open their readers while the first one starts.
  const auto open_more = [&open]() -> std::optional<zip::ZipArchive> {
    auto opened = open();
    if (!opened) return std::nullopt;
    return std::move(*opened);
  };
  zip::OrderedDecoder decoder(std::move(*first), open_more, decoders - 1, std::move(order));
  return Extraction(decoder, dest, placed).run();
}

}  // namespace

Status extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest,
                   const PlacedCallback& placed) {
  return extract([&] { return zip::ZipArchive::open(archive); }, dest, std::nullopt, placed);
}

Status extract_zip(const std::filesystem::path& archive, const zip::CheckedTail& directory,
                   const std::filesystem::path& dest, std::span<const std::uint64_t> indices,
                   const PlacedCallback& placed) {
  return extract([&] { return zip::ZipArchive::open(archive, directory); }, dest, indices, placed);
}

}  // namespace launcher::downloader
