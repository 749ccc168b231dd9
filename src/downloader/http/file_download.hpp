#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "downloader/http/http_client.hpp"
#include "downloader/http/transfer_control.hpp"

namespace launcher::downloader {

// How the downloaded file gets its name.
enum class Commit {
  InPlace,         // written under its own name from the first byte
  PartThenRename,  // written as "<name>.part" and renamed once it passed its checks
};

// The caller's own text for each way a download fails, as format strings; what each receives
// is noted beside it.
struct DownloadTexts {
  std::string_view request_failed;  // {}: the HTTP client's description
  std::string_view bad_status;      // {}: the status and its reason ("404 Not Found")
  std::string_view create_failed;   // {0}: the file written to, {1}: the system's error
  std::string_view stream_failed;   // {}: the HTTP client's description
  std::string_view write_failed;    // {}: the system's error
  std::string_view flush_failed;    // {}: the system's error
  std::string_view size_mismatch;   // {0}: the expected size, {1}: the size received
  std::string_view hash_failed;     // {}: why the file could not be read back for its digest
  std::string_view hash_mismatch;   // {0}: the expected digest, {1}: the computed one (MD5 or
                                    // SHA-256)
  std::string_view rename_failed;   // {}: the system's error
};

// Where an earlier transfer of the same file stopped: how many of its bytes are in the file
// being written, and the validator (ETag or Last-Modified) the server sent with them. Offset 0
// starts from the beginning; so does an empty validator, since without one the server cannot
// tell us whether the rest still belongs to the same bytes.
struct ResumePoint {
  std::uint64_t offset = 0;
  std::string validator;
};

// One progress report of a transfer.
struct TransferProgress {
  std::uint64_t received = 0;  // bytes this transfer has written so far
  std::uint64_t total = 0;     // bytes this transfer is expected to bring
  std::uint64_t piece = 0;     // bytes of the piece just written
  double speed = 0.0;          // average bytes per second since the response arrived
  std::uint64_t kept = 0;      // bytes of the file from an earlier transfer, not in `received`
};

// How often progress is reported, and what counts as the transfer's total.
enum class ProgressSteps {
  Throttled,   // once 64 KiB more arrived since the last report, and at the total
  EveryPiece,  // after every piece, so a transfer that stalls hides nothing
};
enum class ProgressTotal {
  DeclaredLength,  // the length the server declared, else what the expected size leaves
  ExpectedSize,    // what the expected size leaves, whatever the server declared
};

struct FileDownload {
  std::string url;
  std::vector<HttpHeader> headers{};
  std::filesystem::path path;
  Commit commit = Commit::InPlace;
  std::optional<std::uint64_t> size{};  // the whole file's length, checked when given
  std::optional<std::string> md5{};     // the whole file's digest, checked when given
  std::optional<std::string> sha256{};  // the same for the strong digest
  ProgressSteps steps = ProgressSteps::Throttled;
  ProgressTotal total = ProgressTotal::DeclaredLength;
  // Once, when a response is accepted and its file is open.
  std::function<void(const ResponseHead&)> on_start{};
  std::function<void(const TransferProgress&)> on_progress{};
  // Once requested, the transfer ends with TRANSFER_CANCELLED at its next piece.
  std::stop_token stop{};
  // The player's pause and speed limit, when the transfer is one of a synchronisation's. A
  // pause ends it with TRANSFER_PAUSED, keeping its bytes like a cut transfer.
  const TransferControl* control = nullptr;
  // How many transfers run at once under that speed limit: each gets its share.
  std::uint64_t limit_shares = 1;
};

// The error of a transfer that was stopped through its stop token.
inline constexpr std::string_view TRANSFER_CANCELLED = "cancelled";

struct Downloaded {
  std::filesystem::path path;  // the finished file under its own name
  std::uint64_t size = 0;
  bool continued = false;  // the server honoured the range (206): earlier bytes were kept
};

// Streams `download.url` into its file, digesting it as it arrives, checks the size and digests
// the caller gave, and commits the file. With a usable `resume` point the request asks only for
// the rest ("Range" with "If-Range"); the server then either continues it (206), or sends the
// whole body again (200: its validator changed, or it ignores ranges), which replaces what was
// there. The digest always covers the whole file.
//
// `resume` is updated to what a later attempt may continue from: after a cut transfer, the
// bytes written and the response's validator; after anything that makes those bytes useless
// (a wrong size or digest, a range the server refused), offset 0. A failed ".part" download
// removes its file.
[[nodiscard]] Result<Downloaded> download_file(const HttpClient& client,
                                               const FileDownload& download,
                                               const DownloadTexts& texts, ResumePoint& resume);

// The same without anything to continue from.
[[nodiscard]] Result<Downloaded> download_file(const HttpClient& client,
                                               const FileDownload& download,
                                               const DownloadTexts& texts);

// "<name>.part": where a PartThenRename download writes.
std::filesystem::path part_path(const std::filesystem::path& path);

}  // namespace launcher::downloader
