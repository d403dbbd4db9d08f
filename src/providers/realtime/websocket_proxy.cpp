#include "providers/realtime/websocket_proxy.hpp"

#include <initializer_list>

#include <boost/url/pct_string_view.hpp>

#include "http/web_url.hpp"

#include "util/ascii_case.hpp"
#include "core/base64.hpp"

namespace vantor::realtime {
namespace {

constexpr std::string_view kDefaultProxyPort = "1080";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

Error proxy_error(std::string_view what) { return Error::network("Proxy error: " + std::string(what)); }

// The first of the variables that is set.
std::optional<std::string> first_set(const EnvLookup& env, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (auto value = env(name)) return value;
  }
  return std::nullopt;
}

}  // namespace

bool no_proxy_matches(std::string_view host, std::string_view no_proxy) {
  if (no_proxy == "*") return true;
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::size_t at = 0;
  while (at < no_proxy.size()) {
    while (at < no_proxy.size() && (is_blank(no_proxy[at]) || no_proxy[at] == ',')) ++at;
    std::size_t end = at;
    while (end < no_proxy.size() && !is_blank(no_proxy[end]) && no_proxy[end] != ',') ++end;
    std::string_view name = no_proxy.substr(at, end - at);
    at = end;
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (!name.empty() && name.front() == '.') name.remove_prefix(1);
    if (name.empty() || name.size() > host.size()) continue;
    const std::string_view tail = host.substr(host.size() - name.size());
    const bool on_a_label_boundary = name.size() == host.size() || host[host.size() - name.size() - 1] == '.';
    if (on_a_label_boundary && equals_ignoring_ascii_case(tail, name)) return true;
  }
  return false;
}

Result<HttpProxy> parse_http_proxy(std::string_view url) {
  std::string text(url);
  if (const auto scheme_end = text.find("://"); scheme_end != std::string::npos) {
    const std::string scheme = ascii_lowercase(text.substr(0, scheme_end));
    if (scheme != "http") {
      return proxy_error("a " + scheme + ":// proxy is not supported for realtime sessions; use an http:// proxy");
    }
    text.erase(0, scheme_end + 3);
  }
  // Read by the parser of the HTTP paths, so that this connection leaves by the proxy those
  // requests use. The texts below never include the URL: it may carry the proxy's password.
  const std::optional<http::WebUrl> proxy_url = http::parse_web_url("http://" + text);
  if (!proxy_url) return proxy_error("the proxy URL cannot be read");
  HttpProxy proxy;
  proxy.host = proxy_url->host;
  if (proxy_url->kind == http::WebUrl::HostKind::Ipv6) proxy.host = proxy.host.substr(1, proxy.host.size() - 2);
  proxy.port = proxy_url->port_named ? std::to_string(proxy_url->port) : std::string(kDefaultProxyPort);

  // The rebuilt URL is "http://", the user information and "@" when there is some, the host
  // and then the path, which begins with "/".
  std::string_view authority = std::string_view(proxy_url->url).substr(std::string_view("http://").size());
  authority = authority.substr(0, authority.find('/'));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    auto user = boost::urls::make_pct_string_view(userinfo.substr(0, colon));
    auto password = boost::urls::make_pct_string_view(colon == std::string_view::npos ? std::string_view()
                                                                                          : userinfo.substr(colon + 1));
    if (!user || !password) return proxy_error("the proxy URL cannot be read");
    proxy.authorization = "Basic " + base64_encode(user->decode() + ":" + password->decode());
  }
  return proxy;
}

Result<std::optional<HttpProxy>> https_proxy_for(std::string_view host, const EnvLookup& env) {
  if (auto no_proxy = first_set(env, {"no_proxy", "NO_PROXY"}); no_proxy && no_proxy_matches(host, *no_proxy)) {
    return std::optional<HttpProxy>();
  }
  auto url = first_set(env, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  if (!url || url->empty()) return std::optional<HttpProxy>();
  auto proxy = parse_http_proxy(*url);
  if (!proxy) return std::move(proxy).error();
  return std::optional<HttpProxy>(std::move(*proxy));
}

}  // namespace vantor::realtime
