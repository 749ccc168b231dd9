/*
 * Checks a document's minisign signature file and then the trusted comment inside it. The first
 * failure adds its line and ends the check, so one call reports at most one problem.
 */
#include "publish/verify_signature.hpp"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "base/text.hpp"
#include "downloader/signature/minisign.hpp"
#include "downloader/signature/minisign_files.hpp"
#include "downloader/trust/publication_comment.hpp"
#include "publish/signature_comment.hpp"

namespace launcher::publish {

void check_signature(const std::filesystem::path& document, std::string_view public_key,
                     std::string_view expected_comment, std::vector<std::string>& problems) {
  const std::filesystem::path signature = document.string() + ".minisig";
  const std::string name = signature.filename().string();
  std::ifstream in(signature, std::ios::binary);
  if (!in) {
    problems.push_back(fmt::format("{}: missing", name));
    return;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const std::string base64 = minisig_base64(text.str());
  const auto read = signature::read_minisign_signature(base64);
  // `read` is tested first because the trusted comment is taken from it further down.
  if (!read || !signature::verify_minisign(document, base64, public_key)) {
    problems.push_back(fmt::format("{}: does not verify {} with the given public key", name,
                                   document.filename().string()));
    return;
  }
  const std::string& comment = read->trusted_comment;
  // The prefix test must come before substr(), which throws when asked to start past the end of a
  // shorter comment. Only the text after the prefix is parsed as the time.
  if (!comment.starts_with(expected_comment) ||
      !downloader::parse_published_time(
          std::string_view(comment).substr(expected_comment.size()))) {
    problems.push_back(fmt::format("{}: the trusted comment is {}, expected {}<time>", name,
                                   quote_escaped(comment), expected_comment));
  }
}

}  // namespace launcher::publish
