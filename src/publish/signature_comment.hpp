#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace launcher::publish {

// The trusted comment of a document's signature: `prefix` (see downloader/publication_comment.hpp)
// followed by the time of publication.
std::string signature_comment(std::string_view prefix, std::int64_t published);

// The base64 text of a .minisig file, as the launcher's verifier takes it.
std::string minisig_base64(std::string_view minisig);

}  // namespace launcher::publish
