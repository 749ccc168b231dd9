/*
 * Decides whether a page may call an operation. The manifest's grants are first flattened into a
 * table, with named sets expanded to their operations, so that a check needs no further lookups. A
 * check then walks the grants that fit the window and the content's origin, and passes at the
 * first entry whose pattern matches the name and whose scope accepts the arguments. What no entry
 * accepts is refused.
 */
#include "shell/permissions.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace launcher::shell {
namespace {

bool is_service_operation(std::string_view name) {
  return name.find('.') != std::string_view::npos;
}

// Whether every scoped argument is present as a string that one of its globs accepts.
bool in_scope(const std::map<std::string, std::vector<std::string>>& scope, const Json& args) {
  // An empty scope accepts any arguments, while an argument with an empty glob list accepts none,
  // because none_of is true for an empty range.
  for (const auto& [arg, globs] : scope) {
    const auto found = args.find(arg);
    if (found == args.end() || !found->is_string()) return false;
    const auto& value = found->get_ref<const std::string&>();
    if (std::none_of(globs.begin(), globs.end(),
                     [&](const std::string& g) { return glob_match(g, value); })) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Only the latest star is remembered. With "*.txt" on "a.b.txt" the first dot matches, 'b' then
// fails against 't', and the search resumes one character later until the second dot fits.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point per star: linear in practice, no recursion.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    // Tested before the literal comparison, so that a star in the pattern stays a wildcard even
    // where the text has a star too.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the star take one more character and retries the pattern just after it.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Text used up with pattern left over is no match: "ab" does not accept "a".
  return p == pattern.size();
}

Result<PermissionTable> PermissionTable::from_manifest(const nlohmann::json& sets,
                                                       const nlohmann::json& grants) {
  PermissionTable table;
  // A missing key or a wrong type throws inside this block, and the whole table is then refused
  // rather than loaded in part.
  try {
    for (const auto& g : grants) {
      Grant grant;
      grant.windows = g.at("windows").get<std::vector<std::string>>();
      grant.remote = g.value("remote", false);
      for (const auto& entry : g.at("allow")) {
        if (entry.is_object()) {
          // The operation of an object entry is taken as a pattern as it stands; set names are not
          // looked up here.
          Allowed allowed{entry.at("operation").get<std::string>(), {}};
          const auto scope = entry.value("scope", nlohmann::json::object());
          for (const auto& [arg, globs] : scope.items()) {
            allowed.scope[arg] = globs.get<std::vector<std::string>>();
          }
          grant.allow.push_back(std::move(allowed));
          continue;
        }
        const auto name = entry.get<std::string>();
        // Set names are tried first, so a set whose name contains a dot hides an operation of that
        // name.
        if (const auto set = sets.find(name); set != sets.end()) {
          for (const auto& op : *set) grant.allow.push_back({op.get<std::string>(), {}});
        } else if (is_service_operation(name)) {
          grant.allow.push_back({name, {}});
        } else {
          return fail(fmt::format("unknown permission set '{}'", name));
        }
      }
      table.grants_.push_back(std::move(grant));
    }
  } catch (const nlohmann::json::exception& e) {
    return fail(fmt::format("invalid permission table: {}", e.what()));
  }
  return table;
}

Status PermissionTable::authorize(std::string_view window, ContentOrigin origin,
                                  std::string_view name, const Json& args) const {
  if (origin == ContentOrigin::Remote && !is_service_operation(name)) {
    return fail(fmt::format("{} not allowed: remote content may call nothing", name));
  }
  // Only local content gets here with an undotted name, so the order of these two checks matters.
  if (!is_service_operation(name)) return {};

  bool known = false;
  for (const auto& grant : grants_) {
    // The remote flag widens a grant: local content may use it as well.
    if (origin == ContentOrigin::Remote && !grant.remote) continue;
    if (std::find(grant.windows.begin(), grant.windows.end(), window) == grant.windows.end()) {
      continue;
    }
    for (const auto& allowed : grant.allow) {
      if (!glob_match(allowed.pattern, name)) continue;
      // The search goes on after a scope mismatch, since a later entry may accept the arguments;
      // the flag only selects the error text.
      known = true;
      if (in_scope(allowed.scope, args)) return {};
    }
  }
  if (known) return fail(fmt::format("{} not allowed: the arguments are outside its scope", name));
  if (origin == ContentOrigin::Remote) {
    return fail(fmt::format("{} not allowed: remote content may call nothing", name));
  }
  return fail(fmt::format("{} not allowed on window '{}'", name, window));
}

}  // namespace launcher::shell
