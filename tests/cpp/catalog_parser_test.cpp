// Reading catalog rows: the field rules and their defaults, the number grammar, the line walk.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/catalog_parser.hpp"

namespace vantor::models {
namespace {

// A well-formed row with one field (0-based) replaced.
std::string row_with(std::size_t field, const std::string& text) {
  std::vector<std::string> fields{"p/m", "m", "M", "C", "1.5,2.5", "1000,100", "-", "-", "d", "N"};
  // The index is not checked, so it must be 0 to 9. A bar inside the text would add a field and
  // shift those after it.
  fields[field] = text;
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "|" : "") + fields[i];
  return line;
}

// Parses the standard row with one field changed. ASSERT cannot be used in a function that returns
// a value, so a refused row is recorded as a failure and an empty record is returned, which lets
// the caller finish its other checks.
ModelInfo parse_field(std::size_t field, const std::string& text) {
  const auto info = parse_model_line(row_with(field, text));
  if (!info) ADD_FAILURE() << "no record for field " << field << " = " << text;
  return info.value_or(ModelInfo{});
}

// Ten fields are the minimum. The first row has nine and is refused whole, with no defaults put in
// place of the missing one.
TEST(CatalogParser, FieldCount) {
  EXPECT_FALSE(parse_model_line("a/b|b|b|C|1,2|10,20|-|-|d"));
  EXPECT_TRUE(parse_model_line("a/b|b|b|C|1,2|10,20|-|-|d|Y"));
  EXPECT_FALSE(parse_model_line(""));
  // Fields after the tenth are ignored; the tenth ends at the next bar.
  const auto extra = parse_model_line("a/b|b|b|C|1,2|10,20|-|-|d|Y|extra|more");
  ASSERT_TRUE(extra);
  // Proves where the tenth field ends: had it run to the end of the line, it would be
  // "Y|extra|more" and the flag would be false.
  EXPECT_TRUE(extra->can_classify);
}

// A "-" selects the default in the alias, price, context, capability and benchmark fields. Only
// the prices and the two token limits have default numbers; the cached price, the alias and the
// scores stay absent, so a reader can tell "not given" from zero.
TEST(CatalogParser, AllDefaults) {
  const auto info = parse_model_line("x/y|-|n|C|-|-|-|-|d|N");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->id, "x/y");
  EXPECT_FALSE(info->alias);
  EXPECT_EQ(info->pricing.input_per_1m, 1.0);
  EXPECT_EQ(info->pricing.output_per_1m, 5.0);
  EXPECT_FALSE(info->pricing.cached_input_per_1m);
  EXPECT_EQ(info->capabilities.max_context, 128000U);
  EXPECT_EQ(info->capabilities.max_output, 8192U);
  const ModelCapabilities& c = info->capabilities;
  EXPECT_FALSE(c.vision || c.tools || c.json_mode || c.structured_output || c.thinking || c.caching);
  // Streaming is on for every row, as no capability letter controls it.
  EXPECT_TRUE(c.streaming);
  const ModelBenchmarks& b = info->benchmarks;
  EXPECT_FALSE(b.mmlu || b.humaneval || b.math || b.gpqa || b.swe_bench || b.ifeval || b.mmmu || b.mgsm ||
               b.ttft_ms || b.tokens_per_sec);
  EXPECT_FALSE(info->can_classify);
}

// Blanks at the ends of the line are removed before it is split, which is why the id loses its
// leading ones. Blanks next to an inner bar belong to the field and stay.
TEST(CatalogParser, TextFieldsAsWritten) {
  const auto info = parse_model_line("  p/a b|| Name\t|C|1,2|1,2|-|-| desc  |N");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->id, "p/a b");
  EXPECT_EQ(info->alias, std::optional<std::string>(""));  // empty alias is not an absent one
  EXPECT_EQ(info->name, " Name\t");
  EXPECT_EQ(info->description, " desc  ");
}

// Each price falls back by itself: "abc,3" keeps the 3 and takes 1.0 for the input, and "2.5,abc"
// keeps the 2.5 and takes 5.0 for the output. An unreadable cached price is absent, a fourth value
// is ignored, and negative prices are accepted as written.
TEST(CatalogParser, Pricing) {
  struct Case {
    std::string field;
    double input, output;
    std::optional<double> cached;
  };
  const std::vector<Case> cases{
      {"2.5", 2.5, 5.0, {}},        {"2.5,abc", 2.5, 5.0, {}},    {"abc,3", 1.0, 3.0, {}},
      {"1,2,0.1", 1.0, 2.0, 0.1},   {"1,2,x", 1.0, 2.0, {}},      {"1,2,0.1,9", 1.0, 2.0, 0.1},
      {"", 1.0, 5.0, {}},           {",", 1.0, 5.0, {}},          {"0,0", 0.0, 0.0, {}},
      {"-1000000.0,-1000000.0", -1e6, -1e6, {}},                  {"1e-1,+2E1", 0.1, 20.0, {}},
      {" 1,2", 1.0, 2.0, {}},  // a blank makes the first value unparsable: default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const ModelPricing p = parse_field(4, c.field).pricing;
    // Exact comparison works here because the test's literal and the parsed text are the same
    // decimal, each rounded to the nearest double.
    EXPECT_EQ(p.input_per_1m, c.input);
    EXPECT_EQ(p.output_per_1m, c.output);
    EXPECT_EQ(p.cached_input_per_1m, c.cached);
  }
}

// Both limits are whole 32-bit numbers and fall back separately. 4294967295 is the largest
// accepted; 4294967296 takes the default of 128000 and is neither wrapped to 0 nor cut down to the
// maximum. "8k", "450.0" and "-1" are refused in full, with no leading digits kept.
TEST(CatalogParser, Context) {
  struct Case {
    std::string field;
    std::uint32_t max_context, max_output;
  };
  const std::vector<Case> cases{
      {"8k,8192", 128000, 8192},      {"+4096,+512", 4096, 512},   {"-1,100", 128000, 100},
      {"4294967296,1", 128000, 1},    {"1000", 1000, 8192},        {"65536,None", 65536, 8192},
      {"None,8192", 128000, 8192},    {"450.0,8192", 128000, 8192}, {"4294967295,0", 4294967295U, 0},
      {"1,2,3", 1, 2},                {"+,1", 128000, 1},          {" 5,6", 128000, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const ModelCapabilities caps = parse_field(5, c.field).capabilities;
    EXPECT_EQ(caps.max_context, c.max_context);
    EXPECT_EQ(caps.max_output, c.max_output);
  }
}

// The field must be exactly one letter, L or D in either case. Everything else is Current,
// including "LL" and " L", so a mistyped status does not hide a model from the current list.
TEST(CatalogParser, Status) {
  const std::vector<std::pair<std::string, ModelStatus>> cases{
      {"C", ModelStatus::Current},    {"L", ModelStatus::Legacy}, {"l", ModelStatus::Legacy},
      {"D", ModelStatus::Deprecated}, {"d", ModelStatus::Deprecated}, {"X", ModelStatus::Current},
      {"", ModelStatus::Current},     {"-", ModelStatus::Current},    {"LL", ModelStatus::Current},
      {" L", ModelStatus::Current},   {"\xC4\xB1", ModelStatus::Current},  // dotless i
  };
  for (const auto& [field, status] : cases) {
    SCOPED_TRACE(field);
    EXPECT_EQ(parse_field(3, field).status, status);
  }
}

// Blanks around the letter are dropped, even the wide U+3000, unlike in the status field. What
// remains must be a single "Y" or "y", so "Yes" is false.
TEST(CatalogParser, Classify) {
  // The last field of a line loses its trailing blanks with the line, so the inner ones are
  // tested through a line that has an eleventh field.
  const std::vector<std::pair<std::string, bool>> cases{
      {"Y", true},   {"y", true},  {" y", true},   {"\ty ", true}, {"\xE3\x80\x80Y", true},  // U+3000
      {"N", false},  {"-", false}, {"YES", false}, {"Yes", false}, {"", false}, {"Y Y", false},
  };
  for (const auto& [field, flag] : cases) {
    SCOPED_TRACE(field);
    const auto info = parse_model_line(row_with(9, field) + "|extra");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->can_classify, flag);
  }
}

// Letters are read one by one in any order, and unknown characters are passed over: "x-S-K" sets
// structured output and thinking. Case matters, so "vt" sets nothing. C means caching here, while
// in the status field it means Current.
TEST(CatalogParser, CapabilityLetters) {
  struct Case {
    std::string caps;
    bool vision, tools, json, structured, thinking, caching;
  };
  const std::vector<Case> cases{
      {"VTJSKC", true, true, true, true, true, true},  {"vt", false, false, false, false, false, false},
      {"-", false, false, false, false, false, false}, {"", false, false, false, false, false, false},
      {"V", true, false, false, false, false, false},  {"x-S-K", false, false, false, true, true, false},
      {"CJ", false, false, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caps);
    // Called directly with 7 and 9 to show that the two limits are passed through unchanged
    // whatever the letters say.
    const ModelCapabilities caps = parse_capabilities(7, 9, c.caps);
    EXPECT_EQ(caps.max_context, 7U);
    EXPECT_EQ(caps.max_output, 9U);
    EXPECT_TRUE(caps.streaming);
    EXPECT_EQ(caps.vision, c.vision);
    EXPECT_EQ(caps.tools, c.tools);
    EXPECT_EQ(caps.json_mode, c.json);
    EXPECT_EQ(caps.structured_output, c.structured);
    EXPECT_EQ(caps.thinking, c.thinking);
    EXPECT_EQ(caps.caching, c.caching);
  }
}

// The position decides the meaning: eight scores, then two whole numbers. An empty place stays
// absent and does not move the later ones forward, so in ",,,91.9,,,81.0,,," the values land in
// the fourth and seventh places. A "1.5" in the ninth place is not a whole number and is dropped
// alone, leaving the 45 after it. An eleventh value is ignored.
TEST(CatalogParser, Benchmarks) {
  using F = std::optional<float>;
  using U = std::optional<std::uint32_t>;
  struct Case {
    std::string field;
    std::array<F, 8> scores;
    U ttft, speed;
  };
  const std::vector<Case> cases{
      {"79.3,,,,,,,,,", {79.3F}, {}, {}},
      {"1,2,3,4,5,6,7,8,120,45", {1, 2, 3, 4, 5, 6, 7, 8}, 120, 45},
      {"1,2,3,4,5,6,7,8,1.5,45", {1, 2, 3, 4, 5, 6, 7, 8}, {}, 45},
      {",,,91.9,,,81.0,,,", {F{}, F{}, F{}, 91.9F, F{}, F{}, 81.0F}, {}, {}},
      {"87.2,91.0,53.3,48.9,25.4,,,,,", {87.2F, 91.0F, 53.3F, 48.9F, 25.4F}, {}, {}},
      {"-", {}, {}, {}},
      {"1", {1.0F}, {}, {}},
      {"1,2,3,4,5,6,7,8,9,10,11", {1, 2, 3, 4, 5, 6, 7, 8}, 9, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const ModelBenchmarks b = parse_field(7, c.field).benchmarks;
    // The members are listed in the order of the columns, so the index printed on a failure is the
    // position in the row.
    const std::array<F, 8> got{b.mmlu, b.humaneval, b.math, b.gpqa, b.swe_bench, b.ifeval, b.mmmu, b.mgsm};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(got[i], c.scores[i]) << "score " << i;
    EXPECT_EQ(b.ttft_ms, c.ttft);
    EXPECT_EQ(b.tokens_per_sec, c.speed);
  }
  // Infinity is read as a number and kept, so code that uses the scores can meet it.
  const ModelBenchmarks inf = parse_field(7, "inf").benchmarks;
  ASSERT_TRUE(inf.mmlu);
  EXPECT_TRUE(std::isinf(*inf.mmlu) && *inf.mmlu > 0);
}

// The provider is the text before the first slash, in any case, and "hf" is also accepted for
// HuggingFace. No slash, nothing before it or an unknown name gives Custom, so an unfamiliar
// provider does not cost the row.
TEST(CatalogParser, Provider) {
  const std::vector<std::pair<std::string, Provider>> cases{
      {"gpt-4", Provider::Custom},         {"OpenAI/gpt-4", Provider::OpenAI},
      {"hf/a/b", Provider::HuggingFace},   {"nobody/x", Provider::Custom},
      {"/x", Provider::Custom},            {"openrouter/openai/gpt-4o", Provider::OpenRouter},
  };
  for (const auto& [id, provider] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(parse_field(0, id).provider, provider);
  }
}

// The whole text must be a number: no blanks, separators or trailing letters. Hexadecimal and
// "nan(1)", which strtod would take, are refused. A value out of range is not a failure, as 1e400
// becomes infinity and 1e-400 becomes 0.
TEST(CatalogParser, DecimalNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const std::vector<Case> cases{
      {"0", 0.0},       {"+1.5", 1.5},     {"-2", -2.0},    {".5", 0.5},      {"5.", 5.0},
      {"1e3", 1000.0},  {"1E+3", 1000.0},  {"25e-1", 2.5},  {"inf", inf},     {"-Infinity", -inf},
      {"INF", inf},     {"1e400", inf},    {"-1e400", -inf}, {"1e-400", 0.0}, {"0.000e99999", 0.0},
      {"", {}},         {"+", {}},         {"-", {}},       {".", {}},        {"1e", {}},
      {"1e+", {}},      {"1.2.3", {}},     {" 1", {}},      {"1 ", {}},       {"1,000", {}},
      {"1_000", {}},    {"8k", {}},        {"0x10", {}},    {"nan(1)", {}},   {"infinit", {}},
      {"++1", {}},      {"+-1", {}},       {"1e1.5", {}},   {"None", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Optionals are compared, so a parsed 0.0 and a refused text remain different answers.
    EXPECT_EQ(detail::parse_double(c.text), c.value);
  }
  // These have their own loop because NaN is not equal to itself and EXPECT_EQ would fail on a
  // correct result.
  for (const char* text : {"nan", "NaN", "-nan", "+NAN"}) {
    SCOPED_TRACE(text);
    const auto value = detail::parse_double(text);
    ASSERT_TRUE(value);
    EXPECT_TRUE(std::isnan(*value));
  }
  // Scores round once, to the nearest float, not through a double.
  EXPECT_EQ(detail::parse_float("87.2"), 87.2F);
  // The text lies just above the midpoint between 1 and the next float. A double cannot hold the
  // final digits, so going through one would leave an exact tie, which rounds to 1.0F; reading
  // straight to float rounds up.
  EXPECT_EQ(detail::parse_float("1.00000005960464477539062500001"), 1.0000001F);
  // 1e39 fits in a double but exceeds the largest float, so it becomes infinity.
  EXPECT_EQ(detail::parse_float("1e39"), std::numeric_limits<float>::infinity());
}

// Digits with an optional plus sign, and nothing else. Leading zeros are harmless, so "007" is 7.
// A number beyond 32 bits has no value, whether it is one too large or twenty digits long.
TEST(CatalogParser, UnsignedNumbers) {
  const std::vector<std::pair<const char*, std::optional<std::uint32_t>>> cases{
      {"0", 0},       {"+512", 512}, {"007", 7},   {"4294967295", 4294967295U}, {"4294967296", {}},
      {"99999999999999999999", {}},  {"", {}},     {"+", {}},   {"-", {}},      {"-1", {}},
      {"1.0", {}},    {" 1", {}},    {"1k", {}},   {"None", {}},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(detail::parse_u32(text), value);
  }
}

// Collects ids until next() returns nothing. That must mean the end of the text and not a skipped
// line, or the rows after a comment or a short line would be lost.
std::vector<std::string> walk_ids(std::string_view text) {
  std::vector<std::string> ids;
  CatalogLineWalk walk(text);
  while (auto info = walk.next()) ids.push_back(info->id);
  return ids;
}

// Only a line feed ends a line. In the last case both rows form one line, whose tenth field is
// "N", the carriage return and "p/clean"; the fields after it are ignored, so one record results.
// Comments are recognised after the leading blanks are removed, and even a comment with ten fields
// gives no record.
TEST(CatalogParser, LineWalk) {
  const std::string row = "p/clean|-|n|C|1,2|3,4|-|-|d|N";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases{
      {"empty text", "", {}},
      {"comments and blank lines", "\n# a|b|c|d|e|f|g|h|i|j\n   \n  # x\n" + row + "\n\n", {"p/clean"}},
      {"blanks and a carriage return around a row", "  \t" + row + "  \r\n", {"p/clean"}},
      {"last line without line feed", row + "\np/last|-|n|C|1,2|3,4|-|-|d|N", {"p/clean", "p/last"}},
      {"short line dropped silently", "p/short|-|n|C\n" + row + "\n", {"p/clean"}},
      {"repeated id gives two records", row + "\n" + row + "\n", {"p/clean", "p/clean"}},
      {"a carriage return alone does not end a line", row + "\r" + row + "\n", {"p/clean"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(walk_ids(c.text), c.ids);
  }
  // A row read with blanks and a carriage return around it equals the clean row.
  const std::string padded_text = "  " + row + " \r\n";
  // The text is in a named string so that its characters stay alive while the walk reads them; a
  // temporary would be gone after this declaration.
  CatalogLineWalk walk(padded_text);
  const auto padded = walk.next();
  const auto clean = parse_model_line(row);
  ASSERT_TRUE(padded && clean);
  EXPECT_EQ(padded->id, clean->id);
  EXPECT_EQ(padded->description, clean->description);
  EXPECT_EQ(padded->can_classify, clean->can_classify);
}

}  // namespace
}  // namespace vantor::models
