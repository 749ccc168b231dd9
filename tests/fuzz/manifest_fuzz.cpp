// libFuzzer target over the client manifest reader. A manifest it accepts must come back the
// same when written out and read again, and must be what the reader of an already parsed
// document makes of it; a refusal must be described in our words, not the JSON library's.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"
#include "downloader/manifest/parse_manifest.hpp"

namespace {

using launcher::Json;
using launcher::downloader::manifest_from_json;
using launcher::downloader::parse_manifest;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "manifest reader: %s\n", what);
  std::abort();
}

// How every description starts: the record at fault, or the reader's own parse errors.
constexpr std::array<std::string_view, 5> ERROR_STARTS = {
    "manifest", "archive", "files entry \"", "parse error at ", "number overflow parsing "};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = parse_manifest(text);
  if (!parsed) {
    bool known = false;
    for (const auto start : ERROR_STARTS) known = known || parsed.error().starts_with(start);
    if (!known) {
      std::fprintf(stderr, "unexpected error text: %s\n", parsed.error().c_str());
      std::abort();
    }
    return 0;
  }
  const auto again = parse_manifest(Json(*parsed).dump());
  if (!again) broken(("its own output is refused: " + again.error()).c_str());
  if (*again != *parsed) broken("written out and read again, the manifest changed");

  // The text parsed, so the plain JSON reader takes it too.
  const auto from_json = manifest_from_json(Json::parse(text));
  if (!from_json || *from_json != *parsed) broken("the two readers disagree");
  return 0;
}
