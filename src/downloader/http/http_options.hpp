#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace launcher::downloader {

// A connection that does not open within this time fails the request. Generous: a slow
// network or a far server takes seconds, not tens of them.
inline constexpr std::chrono::milliseconds CONNECT_TIMEOUT{30'000};

// A transfer that moves less than one byte per second for this long fails. It bounds a server
// that accepts the request and then goes silent, without limiting how long a slow but moving
// download of a large archive may take.
inline constexpr std::chrono::seconds STALL_TIMEOUT{60};

inline constexpr long MAX_REDIRECTS = 10;
inline constexpr std::size_t MAX_IDLE_CONNECTIONS_PER_HOST = 10;

struct HttpOptions {
  std::chrono::milliseconds connect_timeout = CONNECT_TIMEOUT;
  std::chrono::seconds stall_timeout = STALL_TIMEOUT;  // whole seconds: libcurl's resolution
  // A request made over https follows redirects to https only: what TLS protects is never
  // handed to a plain connection on a server's word.
  bool https_stays_https = false;
  // A PEM file of certificates to trust in place of the system's bundle; empty: the system's.
  std::string ca_file{};
};

// The error of a request whose redirect from https to http was not followed.
inline constexpr std::string_view HTTPS_DOWNGRADE_REFUSED =
    "a redirect from https to http was refused";

}  // namespace launcher::downloader
