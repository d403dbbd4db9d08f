// Configured http(s) URLs, read the way curl will connect to them.
//
//   std::optional<http::WebUrl> url = http::parse_web_url(configured);
//   if (!url || (!url->https && !url->is_loopback())) ... refuse ...
//   request.url = url->url;   // curl is given exactly the URL that was checked
//
// A check of a URL's host is only worth what the connection later does with that host, so the
// URL is read by curl's own URL parser: the host as curl connects to it, an address normalised
// ("127.1" and "2130706433" are 127.0.0.1, "[::0]" is [::]) before anything looks at it, and
// what curl refuses is refused. Hosts that curl would decode first (percent escapes) or that name
// an interface (a zone id) are refused too. Sending `url` (rebuilt from the checked pieces:
// lower-case scheme and host, the port in decimal and only when it is not the scheme's) leaves
// curl nothing to read differently, and host_header() is then exactly the Host curl sends.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/result.hpp"

namespace vantor::http {

struct WebUrl {
  enum class HostKind { Name, Ipv4, Ipv6 };

  bool https = false;
  HostKind kind = HostKind::Name;
  std::string host;         // lower-case; an IPv6 address in its brackets
  std::uint16_t port = 0;   // the given port, else the scheme's
  bool port_named = false;  // the URL itself names the port (a proxy's default is not the scheme's)
  std::string url;          // the URL rebuilt from the checked pieces, without a fragment
  std::array<std::uint8_t, 16> address{};  // the address bytes (4 for IPv4) when the host is one

  // "host", or "host:port" when the port is not the scheme's own: the Host header curl sends.
  std::string host_header() const;
  // 127.0.0.0/8, ::1 or "localhost".
  bool is_loopback() const noexcept;
  // Whether the host is the IPv4 or IPv6 address `text` (compared as addresses, not as text).
  bool is_address(std::string_view text) const noexcept;
};

// An absolute http(s) URL with a host, else none.
std::optional<WebUrl> parse_web_url(std::string_view url);

// An absolute path with its literal "." and ".." segments resolved (RFC 3986, 5.2.4), as requests
// send it (curl is told to send paths as is). An escaped one (%2E) is how a caller's text that is
// "." or ".." was written into a segment: a name, kept (libcurl 8.13 on resolves it like a
// literal one, so a model id ".." would reach another path).
std::string without_dot_segments(std::string_view path);

// A configured endpoint must be an absolute http(s) URL with a host (no file:, no other scheme);
// the URL itself is never quoted, as it may carry credentials.
Result<void> check_base_url(const std::optional<std::string>& base_url);

}  // namespace vantor::http
