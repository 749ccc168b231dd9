#include "shell/origin.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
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
  const std::string host = g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
  g_uri_unref(uri);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  // The pattern's host is matched literally, but a '*' in it would match other hosts: only plain
  // names and address literals are let in.
  const bool ipv6 = host.find(':') != std::string::npos;
  const bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [ipv6](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' ||
           (ipv6 ? c == ':' : c == '-' || c == '_');
  });
  if (!plain) return std::nullopt;
  // WebKit's allow-list patterns have no port ("scheme://host/path"), and one written in never
  // matches: the host is allowed on every port.
  return scheme + "://" + (ipv6 ? "[" + host + "]" : host) + "/*";
}

}  // namespace launcher::shell
