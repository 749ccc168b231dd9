#include "shell/origin.hpp"

#include <glib.h>

#include <string>

namespace launcher::shell {

ContentOrigin classify_origin(std::string_view uri, std::string_view trusted_origin) {
  if (trusted_origin.empty() || !uri.starts_with(trusted_origin)) return ContentOrigin::Remote;
  const auto rest = uri.substr(trusted_origin.size());
  // "velmora://localhost.other/" and "velmora://localhost:99/" share the prefix but not the origin.
  if (rest.empty() || rest.front() == '/') return ContentOrigin::Local;
  return ContentOrigin::Remote;
}

std::optional<std::string> cross_origin_pattern(std::string_view url) {
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return std::nullopt;
  const std::string scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const int port = g_uri_get_port(uri);
  std::optional<std::string> pattern;
  if ((scheme == "http" || scheme == "https") && host != nullptr && *host != '\0') {
    const std::string name = std::string(host).find(':') != std::string::npos
                                 ? "[" + std::string(host) + "]"  // IPv6
                                 : std::string(host);
    const bool default_port =
        (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
    const bool explicit_port = port > 0 && !default_port;
    pattern = scheme + "://" + name + (explicit_port ? ":" + std::to_string(port) : "") + "/*";
  }
  g_uri_unref(uri);
  return pattern;
}

}  // namespace launcher::shell
