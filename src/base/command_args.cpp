/*
 * Looks an argument up by name, then checks its JSON type before copying it out. The lookup yields
 * either a pointer or the missing-argument text, and the typed getters chain their check onto it,
 * so a failed lookup skips the check and its text reaches the caller unchanged.
 */
#include "base/command_args.hpp"

#include <fmt/format.h>

namespace launcher {
namespace {

// The pointer refers into `args` and is good only while `args` lives unchanged; the getters copy
// the value out before returning.
[[nodiscard]] Result<const Json*> find_arg(const Json& args, std::string_view name,
                                           std::string_view command) {
  // Arguments that are not an object, null for instance, count as having none, so the caller gets
  // the missing-argument text.
  if (args.is_object()) {
    const auto it = args.find(name);
    if (it != args.end()) return &*it;
  }
  return fail(fmt::format("Missing argument '{}' for command '{}'", name, command));
}

std::string wrong_type(std::string_view name, std::string_view command, std::string_view want,
                       const Json& got) {
  return fmt::format("Invalid argument '{}' for command '{}': expected {}, got {}", name, command,
                     want, got.type_name());
}

}  // namespace

Result<std::string> string_arg(const Json& args, std::string_view name, std::string_view command) {
  return find_arg(args, name, command).and_then([&](const Json* value) -> Result<std::string> {
    if (!value->is_string()) return fail(wrong_type(name, command, "a string", *value));
    return value->get<std::string>();
  });
}

Result<Json> value_arg(const Json& args, std::string_view name, std::string_view command) {
  return find_arg(args, name, command).map([](const Json* value) { return *value; });
}

Result<std::uint64_t> unsigned_arg(const Json& args, std::string_view name,
                                   std::string_view command) {
  return find_arg(args, name, command).and_then([&](const Json* value) -> Result<std::uint64_t> {
    // Looks at how the number is stored, not just its value: parsed 5 passes, while -1 and 5.0 are
    // refused. A Json built from a signed C++ int is refused too, even when positive.
    if (!value->is_number_unsigned()) {
      return fail(wrong_type(name, command, "a whole number of zero or more", *value));
    }
    return value->get<std::uint64_t>();
  });
}

Result<Json> object_arg(const Json& args, std::string_view name, std::string_view command) {
  return find_arg(args, name, command).and_then([&](const Json* value) -> Result<Json> {
    if (!value->is_object()) return fail(wrong_type(name, command, "an object", *value));
    return *value;
  });
}

}  // namespace launcher
