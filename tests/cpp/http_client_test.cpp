// The pure parts of the HTTP layer: header lists and rules, reason phrases, text decoding, what
// error texts may show of a URL, form encoding.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/curl_engine.hpp"
#include "http/headers.hpp"
#include "http/http_client.hpp"
#include "http/text_decoding.hpp"

namespace vantor::http {
namespace {

TEST(HttpHeaders, NamesCompareWithoutCaseAndMayRepeat) {
  HttpHeaders headers{{"Accept", "a"}, {"X-Multi", "1"}, {"x-multi", "2"}};
  EXPECT_EQ(headers.get("ACCEPT"), "a");
  EXPECT_EQ(headers.get_all("X-MULTI"), (std::vector<std::string_view>{"1", "2"}));
  EXPECT_FALSE(headers.get("missing"));

  headers.set("X-MULTI", "3");  // replaces both, at the place of the first
  EXPECT_EQ(headers.get_all("x-multi"), (std::vector<std::string_view>{"3"}));
  EXPECT_EQ(headers.entries()[1].first, "X-MULTI");

  HttpHeaders request{{"accept", "b"}, {"X-New", "n"}};
  headers.merge_replacing(request);
  EXPECT_EQ(headers.get_all("Accept"), (std::vector<std::string_view>{"b"}));
  EXPECT_EQ(headers.get("x-new"), "n");
  EXPECT_TRUE(headers.remove("X-Multi"));
  EXPECT_FALSE(headers.contains("x-multi"));
}

TEST(ReceivedHeaders, KeepLinesInOrderAndReadAsHttpHeadersDo) {
  const std::string long_value(300, 'v');
  ReceivedHeaders received;
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(received.begin(), received.end());
  received.add("Content-Type", "application/json");
  received.add("X-Empty", "");
  received.add("x-multi", "1");
  received.add("X-Long", long_value);
  received.add("X-MULTI", "2");
  received.continue_last("folded");  // an obsolete continuation line joins the last value

  EXPECT_EQ(received.size(), 5u);
  EXPECT_EQ(received.get("content-type"), "application/json");
  EXPECT_EQ(received.get("x-empty"), "");
  EXPECT_EQ(received.get("X-Long"), long_value);
  EXPECT_EQ(received.get_all("X-Multi"), (std::vector<std::string_view>{"1", "2 folded"}));
  EXPECT_FALSE(received.get("missing"));
  std::vector<ReceivedHeaders::Line> lines(received.begin(), received.end());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], ReceivedHeaders::Line("X-Long", long_value));

  // A head made in code reads as the same lines.
  HttpHeaders made{{"Retry-After", "2"}, {"x-multi", "a"}, {"X-Multi", "b"}};
  ReceivedHeaders copied(made);
  EXPECT_EQ(copied.get("retry-after"), "2");
  EXPECT_EQ(copied.get_all("x-multi"), made.get_all("x-multi"));

  received.clear();
  received.continue_last("nothing to continue");
  EXPECT_TRUE(received.empty());
  EXPECT_FALSE(received.get("content-type"));
}

TEST(HttpHeaders, ValidityRules) {
  struct Case {
    std::string_view text;
    bool valid_name;
    bool valid_value;
  };
  const Case cases[] = {
      {"Authorization", true, true},
      {"x-api_key.v2~!#$%&'*+^`|", true, true},
      {"", false, true},
      {"Bad Name", false, true},
      {"Bad:Name", false, true},
      {"tab\tinside", false, true},  // tab is allowed in values only
      {"Bearer sk-abc\r\nX-Injected: 1", false, false},
      {std::string_view("nul\0byte", 8), false, false},
      {"del\x7f", false, false},
      {"caf\xc3\xa9", false, true},  // non-ASCII bytes are not control bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_header_name(c.text), c.valid_name) << c.text;
    EXPECT_EQ(is_valid_header_value(c.text), c.valid_value) << c.text;
  }
}

TEST(HttpStatus, ReasonPhrases) {
  struct Case {
    std::uint16_t status;
    std::string server_reason;
    std::string_view reason;
    std::string_view display;
  };
  const Case cases[] = {
      {200, "OK", "OK", "200 OK"},
      {404, "", "Not Found", "404 Not Found"},                       // HTTP/2 sends no phrase
      {429, "Slow Down", "Slow Down", "429 Too Many Requests"},      // the server's own phrase is kept
      {203, "", "Non Authoritative Information", "203 Non Authoritative Information"},
      {599, "", "<unknown status code>", "599 <unknown status code>"},
      {299, "Custom", "Custom", "299 <unknown status code>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResponseHead(c.status, c.server_reason, {}).reason(), c.reason) << c.status;
    EXPECT_EQ(status_display(c.status), c.display);
  }
}

TEST(HttpTextDecoding, MalformedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"\xc3", "\xef\xbf\xbd"},                                    // cut inside a character
      {"\xf0\x9f\x98" "x", "\xef\xbf\xbd" "x"},                    // one maximal subpart, one U+FFFD
      {"\xe0\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // overlong: each byte on its own
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
}

TEST(HttpTextDecoding, CharsetComesFromContentType) {
  struct Case {
    std::optional<std::string_view> content_type;
    std::string_view bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {std::nullopt, "caf\xc3\xa9", "caf\xc3\xa9"},
      {"application/json", "\xef\xbb\xbf{}", "{}"},  // a byte order mark is dropped
      {"text/plain; charset=ISO-8859-1", "caf\xe9", "caf\xc3\xa9"},
      {"text/plain;charset=\"latin1\"", "\xa9", "\xc2\xa9"},
      {"text/plain; format=flowed; Charset=UTF-8", "\xe9", "\xef\xbf\xbd"},
      {"text/plain; charset=klingon", "caf\xc3\xa9", "caf\xc3\xa9"},  // unknown: UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text(c.bytes, c.content_type), c.text) << c.content_type.value_or("none");
  EXPECT_EQ(HttpResponse(ResponseHead(200, "", {{"Content-Type", "text/plain; charset=iso-8859-1"}}), "\xe9").text(),
            "\xc3\xa9");
}

TEST(HttpRedaction, ErrorTextsNeverShowQueryOrUserInfo) {
  struct Case {
    std::string_view url;
    std::string_view shown;
  };
  const Case cases[] = {
      {"https://api.example.com/v1/models?key=SECRET", "https://api.example.com/v1/models"},
      {"https://user:SECRET@host:8443/p#frag", "https://host:8443/p"},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9/"},
      {"not a url ?key=SECRET", "<invalid url>"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_url(c.url), c.shown);
}

TEST(HttpForm, UrlEncoding) {
  EXPECT_EQ(encode_form({{"grant_type", "client_credentials"}, {"scope", "a b&c=d/é"}, {"empty", ""}}),
            "grant_type=client_credentials&scope=a+b%26c%3Dd%2F%C3%A9&empty=");
}

TEST(HttpCurlOptions, ARefusedOptionIsAnErrorThatNamesIt) {
  ASSERT_TRUE(detail::ensure_curl_initialised());
  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  detail::EasyOptions accepted(easy);
  accepted.set(CURLOPT_NOSIGNAL, 1L).set(CURLOPT_URL, "http://127.0.0.1/");
  EXPECT_FALSE(accepted.error());

  detail::EasyOptions refused(easy);
  refused.set(CURLOPT_NOSIGNAL, 1L).set(CURLOPT_HTTP_VERSION, 999L).set(CURLOPT_SSLVERSION, 999L);
  ASSERT_TRUE(refused.error());
  EXPECT_EQ(refused.error()->kind(), ErrorKind::Configuration);
  // The first refusal is the one reported.
  EXPECT_NE(refused.error()->message().find("CURLOPT_HTTP_VERSION"), std::string::npos) << refused.error()->message();
  curl_easy_cleanup(easy);

  struct Case {
    CURLcode code;
    ErrorKind kind;
  };
  for (const Case& c : {Case{CURLE_OUT_OF_MEMORY, ErrorKind::Network}, Case{CURLE_UNKNOWN_OPTION, ErrorKind::Configuration},
                        Case{CURLE_NOT_BUILT_IN, ErrorKind::Configuration}}) {
    Error error = detail::refused_option("CURLOPT_X", c.code);
    EXPECT_EQ(error.kind(), c.kind) << c.code;
    EXPECT_NE(error.message().find("CURLOPT_X"), std::string::npos);
  }
}

}  // namespace
}  // namespace vantor::http
