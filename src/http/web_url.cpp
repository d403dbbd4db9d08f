#include "http/web_url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <boost/url/parse.hpp>
#include <curl/curl.h>

#include "util/ascii_case.hpp"

namespace vantor::http {
namespace {

// Letters, digits, "-", "." and "_": what a host name may hold with nothing for curl to decode.
bool is_plain_name(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

// Digits only, 1 to 65535; an empty port is the scheme's, as curl takes it.
std::optional<std::uint16_t> port_number(std::string_view text, std::uint16_t scheme_port) {
  if (text.empty()) return scheme_port;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string WebUrl::host_header() const {
  const std::uint16_t scheme_port = https ? 443 : 80;
  if (port == scheme_port) return host;
  return host + ':' + std::to_string(port);
}

bool WebUrl::is_loopback() const noexcept {
  switch (kind) {
    case HostKind::Ipv4: return address[0] == 127;
    case HostKind::Ipv6: return is_address("::1");
    case HostKind::Name: return host == "localhost";
  }
  return false;
}

bool WebUrl::is_address(std::string_view text) const noexcept {
  const std::string copy(text);
  std::array<std::uint8_t, 16> other{};
  if (kind == HostKind::Ipv4) return inet_pton(AF_INET, copy.c_str(), other.data()) == 1 && other == address;
  if (kind == HostKind::Ipv6) return inet_pton(AF_INET6, copy.c_str(), other.data()) == 1 && other == address;
  return false;
}

std::optional<WebUrl> parse_web_url(std::string_view text) {
  // Nothing that curl might read in more than one way is let through: control bytes, spaces,
  // non-ASCII bytes and backslashes; and only a URL that names its scheme.
  if (std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte >= 0x7f || c == '\\';
      })) {
    return std::nullopt;
  }
  const std::size_t colon = text.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string scheme = ascii_lowercase(text.substr(0, colon));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  // curl decodes percent escapes of a host before it resolves it ("127.0.0.1%2eattacker.example"
  // is another name than the one shown): such a host is refused. The host begins after the first
  // "@", where curl splits.
  const std::string_view rest = text.substr(colon + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.substr(authority.find('@') + 1).find('%') != std::string_view::npos) return std::nullopt;

  // The rest is read by curl's own parser, the one the transfer uses: the host comes back
  // normalised ("127.1", "2130706433", "0x7f.0.0.1" as 127.0.0.1; "[::0]" as [::]), and what it
  // refuses ("a@b@c.example") is refused here rather than later in the transfer.
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return std::nullopt;
  const std::string whole(text);
  if (curl_url_set(handle.get(), CURLUPART_URL, whole.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) return std::nullopt;
  auto part = [&handle](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK) return std::nullopt;
    std::string copy(value);
    curl_free(value);
    return copy;
  };
  if (part(CURLUPART_ZONEID)) return std::nullopt;  // an interface of this machine, not a host
  const std::optional<std::string> host = part(CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;

  WebUrl url;
  url.https = scheme == "https";
  if (host->starts_with('[')) {
    const std::string inner = host->substr(1, host->size() - 2);
    if (inet_pton(AF_INET6, inner.c_str(), url.address.data()) != 1) return std::nullopt;
    url.kind = WebUrl::HostKind::Ipv6;
  } else {
    if (!is_plain_name(*host)) return std::nullopt;
    if (inet_pton(AF_INET, host->c_str(), url.address.data()) == 1) url.kind = WebUrl::HostKind::Ipv4;
  }
  url.host = ascii_lowercase(*host);
  const std::optional<std::string> port_text = part(CURLUPART_PORT);
  const std::optional<std::uint16_t> port_value = port_number(port_text.value_or(""), url.https ? 443 : 80);
  if (!port_value) return std::nullopt;
  url.port = *port_value;
  url.port_named = port_text && !port_text->empty();

  // Rebuilt from curl's pieces, its path's literal dot segments resolved here (transfers send the
  // path as is); the fragment is never sent.
  url.url = scheme + "://";
  if (const std::optional<std::string> user = part(CURLUPART_USER)) {
    url.url += *user;
    if (const std::optional<std::string> password = part(CURLUPART_PASSWORD)) url.url.append(":").append(*password);
    url.url += '@';
  }
  url.url += url.host_header();
  url.url += without_dot_segments(part(CURLUPART_PATH).value_or("/"));
  if (const std::optional<std::string> query = part(CURLUPART_QUERY)) url.url.append("?").append(*query);
  return url;
}

std::string without_dot_segments(std::string_view path) {
  if (!path.starts_with('/')) return std::string(path);
  std::vector<std::string_view> segments;
  for (std::size_t at = 1;;) {
    const std::size_t end = path.find('/', at);
    const std::string_view segment = path.substr(at, end == std::string_view::npos ? end : end - at);
    if (segment == ".." && !segments.empty()) segments.pop_back();
    if (segment != "." && segment != "..") {
      segments.push_back(segment);
    } else if (end == std::string_view::npos) {
      segments.emplace_back();  // "/a/." and "/a/b/.." end in a slash
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  std::string out;
  for (const std::string_view segment : segments) out.append("/").append(segment);
  return out;
}

Result<void> check_base_url(const std::optional<std::string>& base_url) {
  if (!base_url) return {};
  auto parsed = boost::urls::parse_uri(*base_url);
  const bool web = parsed && (parsed->scheme_id() == boost::urls::scheme::http ||
                              parsed->scheme_id() == boost::urls::scheme::https);
  if (!web || !parsed->has_authority() || parsed->encoded_host().empty()) {
    return Error::configuration("Invalid base URL: only http:// and https:// URLs are supported");
  }
  return {};
}

}  // namespace vantor::http
