/*
 * Downloads one URL into one file and decides what a failed attempt leaves behind. run() works out
 * how many earlier bytes can be kept, asks for the rest, and gives the HTTP client two callbacks
 * into a Transfer: the head opens the file, then the pieces are written, counted and digested in
 * that order. Once the client succeeds, finish() closes and checks the file, and only then is a
 * ".part" file renamed. On failure, the flags and counts held by the Transfer decide whether the
 * resume point is set, cleared or left alone, and whether the ".part" file goes.
 */
#include "downloader/http/file_download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "base/events.hpp"
#include "downloader/digest/trailing_digest.hpp"
#include "downloader/http/output_file.hpp"
#include "downloader/http/progress_throttle.hpp"
#include "downloader/http/status_text.hpp"

namespace launcher::downloader {
namespace {

namespace fs = std::filesystem;

// The formats arrive at run time from DownloadTexts, so fmt cannot check them while compiling; one
// that does not fit its arguments throws fmt::format_error here.
template <class... Args>
std::string text(std::string_view format, Args&&... args) {
  return fmt::format(fmt::runtime(format), std::forward<Args>(args)...);
}

// The bytes of an earlier transfer worth asking the rest for: none without a validator, and
// none when the file no longer holds them.
std::uint64_t usable_offset(const fs::path& file, const ResumePoint& resume) {
  if (resume.offset == 0 || resume.validator.empty()) return 0;
  std::error_code ec;
  const auto on_disk = fs::file_size(file, ec);
  // A longer file is accepted, but only `offset` bytes of it count as kept. For offset 100, a file
  // of 120 bytes gives 100, while one of 80 bytes or a missing one gives 0.
  return !ec && on_disk >= resume.offset ? resume.offset : 0;
}

// One transfer into one file: the file, its digest, the counts and the progress reports.
class Transfer {
 public:
  Transfer(const FileDownload& download, const DownloadTexts& texts, fs::path file,
           std::uint64_t offset)
      : download_(download), texts_(texts), file_(std::move(file)), offset_(offset) {}

  Result<BodyChoice> on_head(const ResponseHead& head) {
    if (download_.stop.stop_requested()) return fail(std::string(TRANSFER_CANCELLED));
    if (pause_requested()) return fail(std::string(TRANSFER_PAUSED));
    if (!is_success(head.status)) {
      // 416 means the requested range does not exist there; the flag lets run() clear the resume
      // point even though no file was opened.
      range_refused_ = offset_ > 0 && head.status == 416;
      return fail(text(texts_.bad_status, status_text(head.status)));
    }
    continued_ = offset_ > 0 && head.status == 206;
    // Must happen before the file is opened: offset 0 selects create() instead of continue_at(),
    // and later sums of offset_ and received_ then count from the start of the file.
    if (offset_ > 0 && !continued_) offset_ = 0;  // the whole body came instead
    if (continued_) {
      if (auto usable = check_range(head); !usable) {
        range_refused_ = true;
        return fail(std::move(usable.error()));
      }
    }
    auto opened = offset_ > 0 ? OutputFile::continue_at(file_, offset_) : OutputFile::create(file_);
    if (!opened) return fail(text(texts_.create_failed, file_.string(), opened.error()));
    output_.emplace(std::move(*opened));
    if (download_.md5 || download_.sha256) {
      // The digest works from the file by path and is told only how far it is filled, so bytes
      // kept from an earlier transfer are announced first and end up in the digest too.
      digest_.emplace(file_, download_.sha256.has_value());
      digest_->advance(offset_);
    }
    validator_ = range_validator(head);
    total_ = progress_total(head);
    if (download_.on_start) download_.on_start(head);
    clock_ = {};  // the rate counts from the answer, not from the request
    return BodyChoice::Read;
  }

  Status on_piece(ByteView piece) {
    if (download_.stop.stop_requested()) return fail(std::string(TRANSFER_CANCELLED));
    if (pause_requested()) return fail(std::string(TRANSFER_PAUSED));
    // Pieces come only after on_head opened the file.
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access)
    if (auto written = output_->write_all(piece); !written) {
      // run() cannot recognise a failed write by the error kind, which is the same for other
      // handler failures, so it is recorded separately; such a transfer counts as cut.
      write_failed_ = true;
      return fail(text(texts_.write_failed, written.error()));
    }
    // Counted only after the write succeeded, so a resume point never includes a piece whose write
    // failed. The digest is advanced last because it may read only what is already in the file.
    received_ += piece.size();
    if (digest_) digest_->advance(offset_ + received_);
    const bool due =
        download_.steps == ProgressSteps::EveryPiece || throttle_.due(received_, total_);
    if (due && download_.on_progress) {
      download_.on_progress({received_, total_, piece.size(),
                             average_speed(received_, clock_.elapsed_seconds()), offset_});
    }
    return {};
  }

  // After the body: the file closed, its size and digest checked.
  Status finish() {
    // Called only after a successful transfer, whose head opened the file.
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access)
    if (auto closed = output_->close(); !closed) {
      return fail(text(texts_.flush_failed, closed.error()));
    }
    // The whole file's length, not this transfer's: 600 bytes kept and 400 received are checked
    // against an expected size of 1000.
    const std::uint64_t size = offset_ + received_;
    if (download_.size && size != *download_.size) {
      return fail(text(texts_.size_mismatch, *download_.size, size));
    }
    if (digest_) {
      auto computed = digest_->finish(size);
      if (!computed) return fail(text(texts_.hash_failed, computed.error()));
      // Digests are compared as exact strings, so letter case counts.
      if (download_.md5 && computed->md5 != *download_.md5) {
        return fail(text(texts_.hash_mismatch, *download_.md5, computed->md5));
      }
      if (download_.sha256 && computed->sha256 != *download_.sha256) {
        return fail(text(texts_.hash_mismatch, *download_.sha256, computed->sha256));
      }
    }
    return {};
  }

  // True once a successful head has opened the file, not merely when an answer came. After a 404
  // it stays false, which leaves the earlier resume point as it was.
  bool responded() const { return output_.has_value(); }
  bool range_refused() const { return range_refused_; }
  bool write_failed() const { return write_failed_; }
  bool paused() const { return paused_; }
  bool continued() const { return continued_; }
  std::uint64_t written() const { return offset_ + received_; }
  const std::string& validator() const { return validator_; }

 private:
  // Also records the answer, since run() needs to know after the transfer that a pause ended it.
  bool pause_requested() {
    paused_ = download_.control != nullptr && download_.control->paused();
    return paused_;
  }

  // A 206 must carry exactly the rest that was asked for, of a file of the expected length.
  Status check_range(const ResponseHead& head) const {
    const auto& range = head.content_range;
    // `last` is inclusive, hence the + 1. With offset 600 and size 1000, "600-999/1000" fits, but
    // "600-899/1000" stops short and "0-999/1000" starts too early. When the total is "*", only
    // the start can be checked here.
    const bool fits = range && range->first == offset_ &&
                      (!range->total || range->last + 1 == *range->total) &&
                      (!download_.size || !range->total || *range->total == *download_.size);
    if (fits) return {};
    return fail(text(texts_.bad_status, fmt::format("{} without the bytes from {} on",
                                                    status_text(head.status), offset_)));
  }

  std::uint64_t progress_total(const ResponseHead& head) const {
    // Comparing first keeps the unsigned subtraction from wrapping. Size 1000 with 400 bytes kept
    // leaves 600; an unknown size gives 0.
    const std::uint64_t rest =
        download_.size && *download_.size > offset_ ? *download_.size - offset_ : 0;
    if (download_.total == ProgressTotal::DeclaredLength && head.content_length) {
      return *head.content_length;
    }
    return rest;
  }

  // Held by reference, so both must outlive the Transfer; run() keeps it as a local variable for
  // that long.
  const FileDownload& download_;
  const DownloadTexts& texts_;
  fs::path file_;
  std::uint64_t offset_;

  std::optional<OutputFile> output_;
  std::optional<TrailingDigest> digest_;
  TransferClock clock_;
  ProgressThrottle throttle_;
  bool continued_ = false;
  bool range_refused_ = false;
  bool write_failed_ = false;
  bool paused_ = false;
  std::uint64_t received_ = 0;
  std::uint64_t total_ = 0;
  std::string validator_;
};

std::string transfer_failure(const HttpError& error, const DownloadTexts& texts) {
  switch (error.kind) {
    case HttpErrorKind::Request:
      return text(texts.request_failed, error.message);
    case HttpErrorKind::Stream:
      return text(texts.stream_failed, error.message);
    // The message was already put into the caller's words by on_head or on_piece, so it is passed
    // on unchanged.
    case HttpErrorKind::Handler:
      break;
  }
  return error.message;
}

// The whole download; `resume` is null when nothing is to be kept for a later attempt.
Result<Downloaded> run(const HttpClient& client, const FileDownload& download,
                       const DownloadTexts& texts, ResumePoint* resume) {
  const bool via_part = download.commit == Commit::PartThenRename;
  const fs::path file = via_part ? part_path(download.path) : download.path;
  const std::uint64_t offset = resume != nullptr ? usable_offset(file, *resume) : 0;
  std::vector<HttpHeader> headers = download.headers;
  if (offset > 0) {
    headers.push_back({"Range", fmt::format("bytes={}-", offset)});
    headers.push_back({"If-Range", resume->validator});
  }

  Transfer transfer(download, texts, file, offset);
  ResponseHandlers handlers;
  handlers.on_head = [&](const ResponseHead& head) { return transfer.on_head(head); };
  handlers.on_piece = [&](ByteView piece) { return transfer.on_piece(piece); };
  // Read once, before the request, so a limit changed later does not affect this transfer. A limit
  // of 1,000,000 with 4 shares gives 250,000 bytes per second; max() guards against dividing by 0
  // shares.
  const std::uint64_t limit =
      download.control != nullptr
          ? download.control->speed_limit() / std::max<std::uint64_t>(1, download.limit_shares)
          : 0;
  const auto head = client.get(download.url, headers, handlers, limit);

  Status done = head ? transfer.finish() : fail(transfer_failure(head.error(), texts));
  if (done && via_part) {
    std::error_code ec;
    fs::rename(file, download.path, ec);
    if (ec) done = fail(text(texts.rename_failed, ec.message()));
  }
  if (done) {
    if (resume != nullptr) *resume = {};
    return Downloaded{download.path, transfer.written(), transfer.continued()};
  }

  // A body that was cut keeps its bytes for a later attempt, when the server named their
  // version; bytes that turned out wrong, or a range the server refused, leave nothing to
  // continue. A failure before any response changes nothing.
  const bool cut =
      !head && transfer.responded() &&
      (head.error().kind == HttpErrorKind::Stream || transfer.write_failed() || transfer.paused());
  // A cancellation between pieces sets neither flag that marks a cut, so unlike a pause it clears
  // the resume point.
  if (resume != nullptr) {
    if (cut && !transfer.validator().empty()) {
      *resume = {transfer.written(), transfer.validator()};
    } else if (transfer.responded() || transfer.range_refused()) {
      *resume = {};
    }
  }
  // Tests the point as just updated: a cut after 0 bytes has nothing to continue and loses its
  // ".part" file, while a 404 that left a nonzero offset keeps it. An InPlace file is not removed.
  if (via_part && (resume == nullptr || resume->offset == 0)) {
    std::error_code ignored;
    fs::remove(file, ignored);
  }
  return fail(std::move(done.error()));
}

}  // namespace

fs::path part_path(const fs::path& path) {
  // Appended to the full name, so "a.zip" becomes "a.zip.part" in the same directory, and the
  // final rename does not cross directories.
  fs::path part = path;
  part += ".part";
  return part;
}

Result<Downloaded> download_file(const HttpClient& client, const FileDownload& download,
                                 const DownloadTexts& texts, ResumePoint& resume) {
  return run(client, download, texts, &resume);
}

Result<Downloaded> download_file(const HttpClient& client, const FileDownload& download,
                                 const DownloadTexts& texts) {
  // Without a resume point no Range is sent, and a failed ".part" file is removed however the
  // transfer ended.
  return run(client, download, texts, nullptr);
}

}  // namespace launcher::downloader
