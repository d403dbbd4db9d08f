#include <gtest/gtest.h>

#include <set>
#include <string>

#include "util/dns_label.hpp"
#include "util/uuid.hpp"

namespace {

TEST(UtilUuid, RandomVersionFourText) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = vantor::random_uuid_v4();
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t p = 0; p < id.size(); ++p) {
      if (p == 8 || p == 13 || p == 18 || p == 23) {
        ASSERT_EQ(id[p], '-') << id;
      } else {
        ASSERT_TRUE((id[p] >= '0' && id[p] <= '9') || (id[p] >= 'a' && id[p] <= 'f')) << id;
      }
    }
    EXPECT_EQ(id[14], '4') << id;                                 // version
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;  // variant
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(UtilDnsLabel, OnlyHostNameLabels) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"us-east-1", true},
      {"us-central1", true},
      {"0123456789abcdef0123456789abcdef", true},
      {"MyResource", true},
      {"a", true},
      {std::string(63, 'a'), true},
      {std::string(64, 'a'), false},
      {"", false},
      {"-east", false},
      {"east-", false},
      {"evil.example.com", false},
      {"host/path", false},
      {"user@host", false},
      {"host:443", false},
      {"us east", false},
      {"under_score", false},
      {"r\xC3\xA9gion", false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(vantor::is_dns_label(c.text), c.ok) << testing::PrintToString(c.text);
}

}  // namespace
