#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "util/percent_encoding.hpp"

namespace {

TEST(UtilBase64, EncodesTheRfcVectors) {
  struct Case {
    std::string_view bytes;
    std::string_view standard;
    std::string_view url;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/", "-_-_"},
      {std::string_view("\0\0", 2), "AAA=", "AAA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vantor::base64_encode(c.bytes), c.standard);
    EXPECT_EQ(vantor::base64url_encode(c.bytes), c.url);
    const auto decoded = vantor::base64_decode(c.standard);
    ASSERT_TRUE(decoded.ok()) << c.standard;
    EXPECT_EQ(*decoded, c.bytes);
  }
}

TEST(UtilBase64, RoundTripsEveryByte) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (std::size_t length : {254u, 255u, 256u}) {
    const auto decoded = vantor::base64_decode(vantor::base64_encode(bytes.substr(0, length)));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, bytes.substr(0, length));
  }
}

TEST(UtilBase64, StrictDecodingNamesTheFault) {
  struct Case {
    std::string_view text;
    std::string_view fault;
  };
  const Case cases[] = {
      {"Zg", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Z", "Invalid length"},
      {"Zm9vY", "Invalid length"},
      {"Z=g=", "Invalid padding"},
      {"Zg===", "Invalid padding"},
      {"====", "Invalid padding"},
      {"Zg==Zg==", "Invalid padding"},
      {"Zh==", "Invalid last symbol 'h' at offset 1"},
      {"Zm9=", "Invalid last symbol '9' at offset 2"},
      {"Zm-v", "Invalid symbol '-' at offset 2"},
      {"Zm_v", "Invalid symbol '_' at offset 2"},
      {"Zm9v\n", "Invalid symbol byte 0x0A at offset 4"},
      {"Zm 9v", "Invalid symbol byte 0x20 at offset 2"},
      {"Zm9v\xC3\xA9", "Invalid symbol byte 0xC3 at offset 4"},
  };
  for (const Case& c : cases) {
    const auto decoded = vantor::base64_decode(c.text);
    ASSERT_FALSE(decoded.ok()) << c.text;
    EXPECT_EQ(decoded.error().kind(), vantor::ErrorKind::InvalidRequest);
    EXPECT_EQ(decoded.error().message(), c.fault) << testing::PrintToString(c.text);
  }
}

TEST(UtilPercentEncoding, ValuesCannotChangeTheUrlStructure) {
  struct Case {
    std::string_view text;
    std::string_view segment;
    std::string_view query;
  };
  const Case cases[] = {
      {"gpt-4o_mini.v2~x", "gpt-4o_mini.v2~x", "gpt-4o_mini.v2~x"},
      {"@cf/meta/llama-3", "%40cf%2Fmeta%2Fllama-3", "%40cf%2Fmeta%2Fllama-3"},
      {"a b?c#d&e=f%g+h", "a%20b%3Fc%23d%26e%3Df%25g%2Bh", "a%20b%3Fc%23d%26e%3Df%25g%2Bh"},
      {"models:generate", "models%3Agenerate", "models%3Agenerate"},
      {"caf\xC3\xA9", "caf%C3%A9", "caf%C3%A9"},
      {std::string_view("\0\r\n", 3), "%00%0D%0A", "%00%0D%0A"},
      {".", "%2E", "."},
      {"..", "%2E%2E", ".."},
      {"...", "...", "..."},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vantor::percent_encode_path_segment(c.text), c.segment);
    EXPECT_EQ(vantor::percent_encode_query_value(c.text), c.query);
  }
}

TEST(UtilPercentEncoding, FormEncoding) {
  EXPECT_EQ(vantor::form_urlencode_component("a b~*-._+/&=\xC3\xA9"), "a+b%7E*-._%2B%2F%26%3D%C3%A9");
  EXPECT_EQ(vantor::form_urlencode({{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"},
                                    {"assertion", "x.y-z_"},
                                    {"a b", ""}}),
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=x.y-z_&a+b=");
  EXPECT_EQ(vantor::form_urlencode({}), "");
}

}  // namespace
