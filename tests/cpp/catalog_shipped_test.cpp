// The compiled-in catalog text: its layout, and that every row says what it means (no value
// falls back to a default, every id routes as it stands to a provider of the client). Counts come
// from the text itself.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/registry.hpp"
#include "models/catalog.hpp"
#include "models/catalog_parser.hpp"

namespace vantor::models {
namespace {

std::vector<std::string_view> split_all(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t cut = text.find(separator);
    pieces.push_back(text.substr(0, cut));
    if (cut == std::string_view::npos) return pieces;
    text.remove_prefix(cut + 1);
  }
}

struct Layout {
  std::vector<std::string_view> rows;
  std::optional<std::size_t> banner_total;
  std::map<std::string, std::size_t> section_heads;  // head name -> announced row count
  std::map<std::string, std::size_t> section_rows;   // head name -> rows under it
};

Layout read_layout(std::string_view text) {
  Layout layout;
  const std::regex total(R"(^# Total models: (\d+)$)");
  const std::regex head(R"(^# (.+) - Direct API \((\d+) models\)$)");
  std::string section;
  std::vector<std::string_view> lines = split_all(text, '\n');
  lines.pop_back();  // the empty piece after the final line feed
  for (std::string_view line : lines) {
    const std::string owned(line);
    std::smatch match;
    if (std::regex_match(owned, match, total)) {
      layout.banner_total = std::stoul(match[1]);
    } else if (std::regex_match(owned, match, head)) {
      section = match[1];
      layout.section_heads[section] = std::stoul(match[2]);
    } else if (!line.empty() && line.front() != '#') {
      layout.rows.push_back(line);
      ++layout.section_rows[section];
    }
  }
  return layout;
}

TEST(CatalogShipped, Layout) {
  const std::string_view text = catalog_text();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.front(), '\n');
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string_view::npos);
  const Layout layout = read_layout(text);
  EXPECT_EQ(layout.banner_total, layout.rows.size());
  EXPECT_EQ(layout.section_heads, layout.section_rows);
  EXPECT_EQ(layout.section_rows.count(""), 0U) << "rows before the first section";
  EXPECT_EQ(catalog().entries().size(), layout.rows.size());
}

TEST(CatalogShipped, EveryRowMeansWhatItSays) {
  const Layout layout = read_layout(catalog_text());
  std::set<std::string_view> seen_ids;
  std::set<std::string_view> made_prefixes;
  for (std::string_view row : layout.rows) {
    SCOPED_TRACE(std::string(row));
    const std::vector<std::string_view> f = split_all(row, '|');
    ASSERT_EQ(f.size(), 10U);
    EXPECT_TRUE(seen_ids.insert(f[0]).second) << "repeated id";
    const std::size_t slash = f[0].find('/');
    ASSERT_NE(slash, std::string_view::npos);
    const std::string_view prefix = f[0].substr(0, slash);
    EXPECT_NE(provider_from_prefix(prefix), Provider::Custom);
    // The routing name itself, not an alias: a client's provider maps hold registry names only.
    const ProviderRow* provider_row = registry::find(prefix);
    ASSERT_NE(provider_row, nullptr) << "no provider of the client is named " << prefix;
    EXPECT_EQ(provider_row->name, prefix);
    if (made_prefixes.insert(prefix).second) {
      // A provider that needs no more than a key is made from one (a closed service never is).
      ProviderSettings key_only;
      key_only[SettingKey::ApiKey] = "test-key";
      if (!registry::missing_requirement(*provider_row, key_only)) {
        const auto no_environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        const Result<MadeProvider> made = registry::make(*provider_row, key_only, no_environment);
        EXPECT_TRUE(made) << prefix << ": " << made.error().to_string();
      }
    }
    EXPECT_TRUE(f[3] == "C" || f[3] == "L" || f[3] == "D");
    const auto prices = split_all(f[4], ',');
    EXPECT_TRUE(prices.size() == 2 || prices.size() == 3);
    for (std::string_view price : prices) EXPECT_TRUE(detail::parse_double(price)) << price;
    const auto limits = split_all(f[5], ',');
    ASSERT_EQ(limits.size(), 2U);
    for (std::string_view limit : limits) EXPECT_TRUE(detail::parse_u32(limit)) << limit;
    EXPECT_TRUE(f[9] == "Y" || f[9] == "N");
  }
}

TEST(CatalogShipped, EveryEntryFoundByItsId) {
  for (const ModelInfo& entry : all_models()) {
    EXPECT_EQ(get_model_info(entry.id), &entry) << entry.id;
    if (entry.alias) {
      EXPECT_EQ(get_model_info(*entry.alias), &entry) << *entry.alias;
    }
  }
}

}  // namespace
}  // namespace vantor::models
