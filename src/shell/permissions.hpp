#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace launcher::shell {

// Where the calling page came from: the program's own files, or anything else.
enum class ContentOrigin { Local, Remote };

// `*` matches any run of characters, everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Which service operations ("store.set", "window.close") a window's page may call. The
// launcher's own commands (names without a service prefix) are not governed by the table but,
// like everything else, are closed to remote content.
class PermissionTable {
 public:
  // `sets` maps set names to operation lists; `grants` is the manifest's list of grants.
  [[nodiscard]] static Result<PermissionTable> from_manifest(const nlohmann::json& sets,
                                                             const nlohmann::json& grants);

  // Succeeds when the call may go ahead; otherwise the error the page is answered with.
  [[nodiscard]] Status authorize(std::string_view window, ContentOrigin origin,
                                 std::string_view name, const Json& args) const;

 private:
  struct Allowed {
    std::string pattern;                                    // an operation name, or "service.*"
    std::map<std::string, std::vector<std::string>> scope;  // argument -> accepted globs
  };
  struct Grant {
    std::vector<std::string> windows;
    bool remote = false;
    std::vector<Allowed> allow;
  };

  std::vector<Grant> grants_;
};

}  // namespace launcher::shell
