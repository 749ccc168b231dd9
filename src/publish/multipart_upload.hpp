#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/blocking_pool.hpp"
#include "base/result.hpp"
#include "publish/s3_client.hpp"
#include "publish/upload_journal.hpp"
#include "publish/upload_plan.hpp"
#include "publish/upload_progress.hpp"

namespace launcher::publish {

// S3 takes at most this many parts, each at least MIN_PART_SIZE but the last.
inline constexpr int MAX_PARTS = 10'000;
inline constexpr std::uint64_t MIN_PART_SIZE = std::uint64_t{5} << 20;

// The part size for `size` bytes: `wanted`, or larger where the parts would be too many.
std::uint64_t part_size_for(std::uint64_t size, std::uint64_t wanted);

// Uploads `object` in parts of part_size_for(object.size, part_size), sent in parallel on
// `pool`. An upload this publication started before and did not finish (the journal knows it)
// goes on: the parts the service lists (or, where it cannot list them, the journal's) whose
// size and MD5 match the local bytes are not sent again. A failure leaves the upload in place
// for the next run.
[[nodiscard]] Status upload_in_parts(const S3Client& client, const PlannedObject& object,
                                     const std::vector<std::string>& headers,
                                     std::uint64_t part_size, BlockingPool& pool,
                                     UploadJournal& journal, UploadProgress& progress);

}  // namespace launcher::publish
