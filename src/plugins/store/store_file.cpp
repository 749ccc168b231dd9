/*
 * Loads a store's JSON object from disk and replaces the file as a whole. Reading gives an empty
 * object when the file cannot be opened or parsed, while writing reports its errors. New contents
 * go to a temporary file that is flushed and then renamed over the target, so a reader finds the
 * old contents or the new, not a part.
 */
#include "plugins/store/store_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <system_error>

#include "base/write_all.hpp"

namespace launcher::plugins::store {
namespace {

std::string os_error(int code) { return std::error_code(code, std::generic_category()).message(); }

[[nodiscard]] Status write_text(int fd, const std::string& text) {
  if (const auto error = write_all(fd, std::as_bytes(std::span(text))))
    return fail(error.message());
  return {};
}

}  // namespace

Json read_store_file(const std::filesystem::path& file) {
  std::string text;
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Json::object();
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return Json::object();  // e.g. a folder in the file's place
  }
  // With exceptions off, bad JSON yields a discarded value. Valid JSON that is not an object, such
  // as [1], is turned down too, since stores look values up by key.
  Json data = Json::parse(text, nullptr, false);
  if (data.is_discarded() || !data.is_object()) return Json::object();
  return data;
}

Status write_store_file(const std::filesystem::path& file, const Json& data) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec)
    return fail(fmt::format("cannot create {}: {}", file.parent_path().string(), ec.message()));

  // The temporary file sits beside the target because rename cannot cross file systems. For
  // settings.json the template is .settings.json.XXXXXX, whose last six characters mkstemp
  // overwrites in place.
  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(fmt::format("cannot write {}: {}", file.string(), os_error(errno)));
  // mkstemp's owner-only mode suits a preferences file.
  auto written = write_text(fd, data.dump(2, ' ', false, Json::error_handler_t::replace));
  if (written && ::fsync(fd) != 0) written = fail(os_error(errno));
  // Closing happens even after a failure, and the first error is the one reported.
  if (::close(fd) != 0 && written) written = fail(os_error(errno));
  if (written && ::rename(temp.c_str(), file.c_str()) != 0) written = fail(os_error(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return fail(fmt::format("cannot write {}: {}", file.string(), written.error()));
  }
  return {};
}

}  // namespace launcher::plugins::store
