// Configured URLs read as curl connects to them: the host type from the whole host, the Host
// header curl sends, and the URL rebuilt for curl from what was checked.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "http/web_url.hpp"

namespace vantor {
namespace {

using Kind = http::WebUrl::HostKind;

TEST(WebUrl, HostsAreReadAsCurlConnects) {
  struct Case {
    const char* url;
    std::optional<Kind> kind;  // none: refused
    const char* host_header;
    const char* rebuilt;
    bool loopback;
  };
  const Case cases[] = {
      {"https://sts.us-east-1.amazonaws.com/", Kind::Name, "sts.us-east-1.amazonaws.com",
       "https://sts.us-east-1.amazonaws.com/", false},
      {"http://127.0.0.1:8080/creds", Kind::Ipv4, "127.0.0.1:8080", "http://127.0.0.1:8080/creds", true},
      {"http://127.8.9.10/x", Kind::Ipv4, "127.8.9.10", "http://127.8.9.10/x", true},
      {"http://[::1]:9000/p?q=1", Kind::Ipv6, "[::1]:9000", "http://[::1]:9000/p?q=1", true},
      {"http://LOCALHOST", Kind::Name, "localhost", "http://localhost/", true},
      // Names that begin like addresses are names: curl resolves them through DNS.
      {"http://169.254.170.2.attacker.example/creds", Kind::Name, "169.254.170.2.attacker.example",
       "http://169.254.170.2.attacker.example/creds", false},
      {"http://127.0.0.1.nip.io/", Kind::Name, "127.0.0.1.nip.io", "http://127.0.0.1.nip.io/", false},
      // Addresses in any form curl reads are normalised before they are looked at.
      {"http://127.1/", Kind::Ipv4, "127.0.0.1", "http://127.0.0.1/", true},
      {"http://2130706433:8080/", Kind::Ipv4, "127.0.0.1:8080", "http://127.0.0.1:8080/", true},
      {"http://0x7f.0.0.1/x", Kind::Ipv4, "127.0.0.1", "http://127.0.0.1/x", true},
      {"http://0177.0.0.1/", Kind::Ipv4, "127.0.0.1", "http://127.0.0.1/", true},
      {"http://0/", Kind::Ipv4, "0.0.0.0", "http://0.0.0.0/", false},
      {"http://[::0]/", Kind::Ipv6, "[::]", "http://[::]/", false},
      {"http://[FD00:EC2:0::23]/", Kind::Ipv6, "[fd00:ec2::23]", "http://[fd00:ec2::23]/", false},
      {"http://256.1/", Kind::Name, "256.1", "http://256.1/", false},
      // Ports as curl reads them: empty is the scheme's, zeros lead a decimal number.
      {"http://example.com:/a", Kind::Name, "example.com", "http://example.com/a", false},
      {"http://example.com:080/a", Kind::Name, "example.com", "http://example.com/a", false},
      {"http://example.com:0443/a", Kind::Name, "example.com:443", "http://example.com:443/a", false},
      {"HTTPS://Example.COM:443/A%2Fb#frag", Kind::Name, "example.com", "https://example.com/A%2Fb", false},
      {"https://user:pw@example.com/", Kind::Name, "example.com", "https://user:pw@example.com/", false},
      {"https://user@example.com/a/../b/./c?x=1", Kind::Name, "example.com", "https://user@example.com/b/c?x=1", false},
      {"http://example.com/a/b/..", Kind::Name, "example.com", "http://example.com/a/", false},
      {"http://example.com/../a/.", Kind::Name, "example.com", "http://example.com/a/", false},
      // Escaped dot segments are names (a caller's "." or ".."), never steps up the path.
      {"http://example.com/a/%2E%2E/b/%2e/.%2E/c", Kind::Name, "example.com", "http://example.com/a/%2E%2E/b/%2e/.%2E/c",
       false},
      // Hosts curl would decode or interpret before connecting, and what is not http(s).
      {"http://127.0.0.1%2eattacker.example/", std::nullopt, "", "", false},
      {"http://%31%32%37.0.0.1/", std::nullopt, "", "", false},
      {"http://[fe80::1%25eth0]/", std::nullopt, "", "", false},
      // What curl itself refuses: two "@" (curl splits at the first), a port that is no number.
      {"https://a@b@c.example/", std::nullopt, "", "", false},
      {"http://example.com:x/", std::nullopt, "", "", false},
      {"http://example.com:65536/", std::nullopt, "", "", false},
      {"http://example.com:0/", std::nullopt, "", "", false},
      {"http://example.com:8o/", std::nullopt, "", "", false},
      {"ftp://example.com/", std::nullopt, "", "", false},
      {"http:/no-host", std::nullopt, "", "", false},
      {"http://", std::nullopt, "", "", false},
  };
  for (const Case& c : cases) {
    const std::optional<http::WebUrl> url = http::parse_web_url(c.url);
    ASSERT_EQ(url.has_value(), c.kind.has_value()) << c.url;
    if (!url) continue;
    EXPECT_EQ(url->kind, *c.kind) << c.url;
    EXPECT_EQ(url->host_header(), c.host_header) << c.url;
    EXPECT_EQ(url->url, c.rebuilt) << c.url;
    EXPECT_EQ(url->is_loopback(), c.loopback) << c.url;
  }
}

// A proxy's default port is not the scheme's, so its reader must know whether the URL named one.
TEST(WebUrl, SaysWhetherTheUrlNamesItsPort) {
  const std::pair<const char*, bool> cases[] = {
      {"http://proxy.example:3128", true}, {"http://proxy.example:80/", true},
      {"http://proxy.example/", false},    {"http://proxy.example:/", false},
  };
  for (const auto& [text, named] : cases) {
    const std::optional<http::WebUrl> url = http::parse_web_url(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(url->port_named, named) << text;
  }
}

TEST(WebUrl, AddressesCompareAsAddresses) {
  EXPECT_TRUE(http::parse_web_url("http://169.254.170.2/")->is_address("169.254.170.2"));
  EXPECT_TRUE(http::parse_web_url("http://[FD00:EC2:0::23]/")->is_address("fd00:ec2::23"));
  EXPECT_FALSE(http::parse_web_url("http://169.254.170.2.attacker.example/")->is_address("169.254.170.2"));
  EXPECT_FALSE(http::parse_web_url("http://169.254.170.23/")->is_address("169.254.170.2"));
}

}  // namespace
}  // namespace vantor
