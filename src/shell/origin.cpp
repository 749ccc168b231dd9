#include "shell/origin.hpp"

namespace launcher::shell {

ContentOrigin classify_origin(std::string_view uri, std::string_view trusted_origin) {
  if (trusted_origin.empty() || !uri.starts_with(trusted_origin)) return ContentOrigin::Remote;
  const auto rest = uri.substr(trusted_origin.size());
  // "velmora://localhost.other/" and "velmora://localhost:99/" share the prefix but not the origin.
  if (rest.empty() || rest.front() == '/') return ContentOrigin::Local;
  return ContentOrigin::Remote;
}

}  // namespace launcher::shell
