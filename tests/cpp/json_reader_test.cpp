// The strict reader: which documents read, and the exact error text (with position) of those that
// do not. Columns count bytes from the start of the line; the cases below are laid out so that the
// column can be checked by eye.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chat_reply_records.hpp"
#include "json/json.hpp"
#include "json/repeated_string.hpp"

namespace vantor::json {
namespace {

using namespace vantor::testing::chat_reply;

// "ok" or the expected error text.
struct Case {
  const char* input;
  const char* expected;
};

template <class T>
std::string outcome(const std::string& input) {
  Result<T> result = read<T>(input);
  if (result) return "ok";
  EXPECT_EQ(result.error().kind(), ErrorKind::Json);
  return result.error().message();
}

std::string nested(int levels, const std::string& inner = "") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

TEST(JsonReader, RecordRules) {
  const Case cases[] = {
      {R"({"id":"a","model":"m","choices":[]})", "ok"},
      {R"({"choices":[],"model":"m","id":"a","usage":null})", "ok"},
      // Keys are matched after unescaping, case-sensitively.
      {R"({"\u0069d":"a","model":"m","choices":[]})", "ok"},
      {R"({"ID":"a","model":"m","choices":[]})", "missing field `id` at line 1 column 35"},
      // Unknown members of any type are skipped, also when repeated.
      {R"({"x":{"y":[1,{"z":null}]},"x":"s","id":"a","model":"m","choices":[],"n":-1.5e3,"t":true})", "ok"},
      {R"({})", "missing field `id` at line 1 column 2"},
      // Several missing: the first in declared order is named.
      {R"({"choices":[]})", "missing field `id` at line 1 column 14"},
      {R"({"id":"a","id":5})", "duplicate field `id` at line 1 column 14"},
      {R"({"usage":null,"usage":null})", "duplicate field `usage` at line 1 column 21"},
      {R"({"id":"a","model":"m","choices":null})", "invalid type: null, expected a sequence at line 1 column 36"},
      {R"({"id":"a","model":"m","choices":[{"message":null}]})",
       "invalid type: null, expected struct ResponseMessage at line 1 column 48"},
      {R"({"id":"a","model":"m","choices":[{}]})", "missing field `message` at line 1 column 35"},
      {R"({"id":"a","model":"m","choices":[],"usage":{"prompt_tokens":1}})",
       "missing field `completion_tokens` at line 1 column 62"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {"{\n  \"id\": true\n}", "invalid type: boolean `true`, expected a string at line 2 column 12"},
      {R"("x")", "invalid type: string \"x\", expected struct Response at line 1 column 3"},
      {R"(7)", "invalid type: integer `7`, expected struct Response at line 1 column 1"},
      {R"(null)", "invalid type: null, expected struct Response at line 1 column 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome<Response>(c.input), c.expected) << c.input;
}

TEST(JsonReader, OptionalMembers) {
  const char* body =
      R"({"id":"r","model":"m","choices":[{"message":{"content":null,"tool_calls":[)"
      R"({"id":"c","type":"function","function":{"name":"f","arguments":"{}"}}]}}]})";
  Result<Response> r = read<Response>(body);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->choices.size(), 1u);
  const ResponseMessage& message = r->choices[0].message;
  EXPECT_FALSE(message.content.has_value());
  ASSERT_TRUE(message.tool_calls.has_value());
  EXPECT_EQ((*message.tool_calls)[0].function.name, "f");
  EXPECT_FALSE(r->choices[0].finish_reason.has_value());
  EXPECT_FALSE(r->usage.has_value());

  Result<ResponseMessage> empty_text = read<ResponseMessage>(R"({"content":""})");
  ASSERT_TRUE(empty_text);
  EXPECT_EQ(empty_text->content, std::optional<std::string>(""));
}

TEST(JsonReader, ArrayForm) {
  const Case cases[] = {
      {R"(["a","m",[],null])", "ok"},
      {R"([ "a" , "m" , [ ] , {"prompt_tokens":1,"completion_tokens":2} ])", "ok"},
      {R"(["a","m",[]])", "invalid length 3, expected struct Response with 4 elements at line 1 column 12"},
      {R"([])", "invalid length 0, expected struct Response with 4 elements at line 1 column 2"},
      {R"(["a","m",[],null,1])", "trailing characters at line 1 column 18"},
      {R"(["a","m",[],null,])", "trailing comma at line 1 column 18"},
      {R"(["a","m",[],[1]])", "invalid length 1, expected struct Usage with 2 elements at line 1 column 15"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome<Response>(c.input), c.expected) << c.input;

  Result<Usage> usage = read<Usage>("[3,4]");
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->prompt_tokens, 3u);
  EXPECT_EQ(usage->completion_tokens, 4u);
}

struct StreamPart {
  std::vector<std::string> choices;
  std::optional<Usage> usage;
};
VANTOR_JSON_RECORD(StreamPart, (choices, usage))

// Documents read one after another with one remembered opening read exactly as each read alone:
// the same value, or the same error at the same position.
TEST(JsonReader, RememberedOpeningReadsLikeAFreshRead) {
  const char* documents[] = {
      R"({"id":"a","n":12,"choices":["x"]})",
      R"({"id":"a","n":12,"choices":["y"],"usage":null})",
      R"({"id":"a","n":123,"choices":["z"]})",  // a number that goes on past the remembered bytes
      R"({"id":"a","n":123,"choices":["z"],"choices":[]})",
      R"({"id":"a","n":123,"usage":{"prompt_tokens":1,"completion_tokens":2}})",
      R"({"id":"a","n":123, "choices":[]})",
      R"({"id":"a","n":123,"choices":[1]})",
      R"({"id":"a","n":123,"choices":[]} x)",
      R"({"id":"a","n":123,})",
      R"({"id":"a","n":123,"x":{"deep":[1,{"z":null}]},"choices":["w"]})",
      R"({"id":"a","n":123)",
      R"({"choices":[],"id":"b"})",
      R"({"id":"a" ,"choices":[]})",
      R"([["x"],null])",
      R"({"id":"a","n":123,"choices":["v"]})",
  };
  SkippedOpening opening;
  for (const char* document : documents) {
    Result<StreamPart> fresh = read<StreamPart>(document);
    Result<StreamPart> remembered = read_remembering<StreamPart>(document, opening);
    ASSERT_EQ(bool(fresh), bool(remembered)) << document;
    if (fresh) {
      EXPECT_EQ(write(*remembered), write(*fresh)) << document;
    } else {
      EXPECT_EQ(remembered.error().message(), fresh.error().message()) << document;
    }
  }

  // The opening is the members before the first declared one, through their comma.
  SkippedOpening learned;
  ASSERT_TRUE(read_remembering<StreamPart>(R"({"id":"a","n":12,"choices":[]})", learned));
  EXPECT_EQ(learned.matched_in(R"({"id":"a","n":12,"usage":null})"), 16u);
  EXPECT_EQ(learned.matched_in(R"({"id":"a","n":123,"usage":null})"), 0u);
}

struct TextPiece {
  std::string id;
  std::vector<std::string> parts;
  std::optional<std::string> note;
};
VANTOR_JSON_RECORD(TextPiece, (id, parts, note))

// A document that matches the remembered one around its string gives the text that reading it
// would put there; one that might read otherwise gives none.
TEST(JsonReader, RepeatedStringGivesOnlyWhatReadingWould) {
  const std::string remembered = R"({"id":"a1","parts":["x","The"],"note":null})";
  struct Case {
    const char* document;
    std::optional<std::string_view> text;
  };
  const Case cases[] = {
      {R"({"id":"a1","parts":["x"," quick"],"note":null})", " quick"},
      {R"({"id":"a1","parts":["x",""],"note":null})", ""},
      {"{\"id\":\"a1\",\"parts\":[\"x\",\"caf\xC3\xA9 \xF0\x9F\x8C\x8D\"],\"note\":null}", "caf\xC3\xA9 \xF0\x9F\x8C\x8D"},
      {R"({"id":"a1","parts":["x","a","b"],"note":null})", std::nullopt},  // a quote: another document
      {R"({"id":"a1","parts":["x","a\nb"],"note":null})", std::nullopt},  // an escape
      {"{\"id\":\"a1\",\"parts\":[\"x\",\"a\tb\"],\"note\":null}", std::nullopt},  // a control character
      {"{\"id\":\"a1\",\"parts\":[\"x\",\"a\xFF\"],\"note\":null}", std::nullopt},  // not UTF-8
      {R"({"id":"a2","parts":["x","The"],"note":null})", std::nullopt},
      {R"({"id":"a1","parts":["x","The"],"note":"n"})", std::nullopt},
      {R"({"id":"a1","parts":["x","The"],"note":null} )", std::nullopt},
      {R"({"id":"a1","parts":["x",")", std::nullopt},
  };
  RepeatedString repeated;
  ASSERT_TRUE(repeated.remember(remembered, "The"));
  for (const Case& c : cases) {
    EXPECT_EQ(repeated.text_in(c.document), c.text) << c.document;
    if (c.text) {
      Result<TextPiece> read_whole = read<TextPiece>(c.document);
      ASSERT_TRUE(read_whole) << c.document;
      EXPECT_EQ(read_whole->parts.back(), *c.text) << c.document;
    }
  }

  // The string must be told apart by its bytes alone.
  struct Unknown {
    const char* document;
    const char* value;
  };
  const Unknown unknown[] = {
      {R"({"id":"The","parts":["x","The"]})", "The"},              // twice
      {R"({"id":"a\u0031","parts":["x","The"]})", "The"},          // an escape elsewhere
      {R"({"id":"a1","parts":["x","Th\u0065"]})", "The"},          // in the string itself
      {R"({"id":"a1","parts":["x",""]})", ""},                     // empty: too common to tell
      {R"({"id":"a1","parts":["x","gone"]})", "The"},              // not there at all
  };
  for (const Unknown& u : unknown) {
    RepeatedString fresh;
    EXPECT_FALSE(fresh.remember(u.document, u.value)) << u.document;
    EXPECT_EQ(fresh.text_in(R"({"id":"a1","parts":["x","any"]})"), std::nullopt) << u.document;
  }
}

// Documents that differ in more than the one string never match; after a few of them nothing
// more is remembered, and a match keeps the remembering going.
TEST(JsonReader, RepeatedStringGivesUpOnDocumentsThatNeverRepeat) {
  RepeatedString repeated;
  auto numbered = [](int n, const std::string& text) {
    return R"({"n":)" + std::to_string(n) + R"(,"parts":[")" + text + R"("]})";
  };
  ASSERT_TRUE(repeated.remember(numbered(1, "a"), "a"));
  EXPECT_TRUE(repeated.text_in(numbered(1, "b")));  // matched: the next one may be remembered
  ASSERT_TRUE(repeated.remember(numbered(2, "c"), "c"));
  for (int n = 3; n < 6; ++n) {
    EXPECT_FALSE(repeated.text_in(numbered(n, "d")));
    repeated.remember(numbered(n, "d"), "d");
  }
  EXPECT_FALSE(repeated.remember(numbered(7, "e"), "e"));
  EXPECT_FALSE(repeated.text_in(numbered(7, "f")));
}

// What is kept from one chunk for the next stays small: a long chunk is read whole and its bytes
// are not kept for the rest of the stream, while a short one after it is remembered again.
TEST(JsonReader, LongChunksAreNotKept) {
  const std::string padding(std::size_t{1} << 20, 'p');
  const std::string long_opening = R"({"id":")" + padding + R"(","choices":["x"]})";
  SkippedOpening opening;
  ASSERT_TRUE(read_remembering<StreamPart>(long_opening, opening));
  EXPECT_EQ(opening.matched_in(long_opening), 0u);
  ASSERT_TRUE(read_remembering<StreamPart>(R"({"id":"a","choices":["x"]})", opening));
  EXPECT_EQ(opening.matched_in(R"({"id":"a","choices":["y"]})"), 9u);

  RepeatedString repeated;
  const std::string long_chunk = R"({"id":")" + padding + R"(","parts":["The"]})";
  EXPECT_FALSE(repeated.remember(long_chunk, "The"));
  EXPECT_EQ(repeated.text_in(R"({"id":")" + padding + R"(","parts":["fox"]})"), std::nullopt);
  EXPECT_TRUE(repeated.remember(R"({"id":"a1","parts":["The"]})", "The"));
}

TEST(JsonReader, DocumentBoundaries) {
  const Case cases[] = {
      {"{\"id\":\"a\",\"model\":\"m\",\"choices\":[]} \n\t\r", "ok"},
      {" \n{\"id\":\"a\",\"model\":\"m\",\"choices\":[]}", "ok"},
      {R"({"id":"a","model":"m","choices":[]}x)", "trailing characters at line 1 column 36"},
      {R"({"id":"a","model":"m","choices":[]} {})", "trailing characters at line 1 column 37"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {R"({"id":"a")", "EOF while parsing an object at line 1 column 9"},
      {R"({"id":"a","choices":[)", "EOF while parsing a list at line 1 column 21"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome<Response>(c.input), c.expected) << c.input;
}

TEST(JsonReader, Integers) {
  struct Counts {
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::int64_t i64 = 0;
  };
  const Case u32_cases[] = {
      {"0", "ok"},
      {"4294967295", "ok"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"-0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
      {"3.0", "invalid type: floating point `3.0`, expected u32 at line 1 column 3"},
      {"1e2", "invalid type: floating point `100.0`, expected u32 at line 1 column 3"},
      {"\"5\"", "invalid type: string \"5\", expected u32 at line 1 column 3"},
      {"null", "invalid type: null, expected u32 at line 1 column 4"},
      {"[1]", "invalid type: sequence, expected u32 at line 1 column 0"},
  };
  for (const Case& c : u32_cases) EXPECT_EQ(outcome<std::uint32_t>(c.input), c.expected) << c.input;

  const Case other_cases[] = {
      {"65535", "ok"},
      {"65536", "invalid value: integer `65536`, expected u16 at line 1 column 5"},
  };
  for (const Case& c : other_cases) EXPECT_EQ(outcome<std::uint16_t>(c.input), c.expected) << c.input;

  EXPECT_EQ(outcome<std::uint64_t>("18446744073709551615"), "ok");
  EXPECT_EQ(outcome<std::uint64_t>("18446744073709551616"),
            "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20");
  EXPECT_EQ(outcome<std::uint64_t>("-5"), "invalid value: integer `-5`, expected u64 at line 1 column 2");
  EXPECT_EQ(outcome<std::int64_t>("-9223372036854775808"), "ok");
  EXPECT_EQ(outcome<std::int64_t>("9223372036854775808"),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");

  Result<std::uint64_t> big = read<std::uint64_t>("18446744073709551615");
  ASSERT_TRUE(big);
  EXPECT_EQ(*big, 18446744073709551615u);
  Result<std::int64_t> low = read<std::int64_t>("-9223372036854775808");
  ASSERT_TRUE(low);
  EXPECT_EQ(*low, INT64_MIN);
}

TEST(JsonReader, Floats) {
  // Every JSON number reads as a float: integers directly, others through a 64-bit value.
  struct FloatCase {
    const char* input;
    float expected;
  };
  const FloatCase cases[] = {
      {"0.7", 0.7f}, {"1", 1.0f}, {"-3", -3.0f}, {"1e2", 100.0f}, {"16777217", 16777216.0f}, {"-0", -0.0f},
  };
  for (const FloatCase& c : cases) {
    Result<float> r = read<float>(c.input);
    ASSERT_TRUE(r) << c.input;
    EXPECT_EQ(*r, c.expected) << c.input;
  }
  Result<std::vector<float>> list = read<std::vector<float>>("[0.25, 2, 1e-3]");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<float>{0.25f, 2.0f, 0.001f}));
  EXPECT_EQ(outcome<std::vector<float>>("[1,null]"), "invalid type: null, expected f32 at line 1 column 7");
  EXPECT_EQ(outcome<double>("1e400"), "number out of range at line 1 column 5");
  Result<double> tiny = read<double>("1e-400");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(*tiny, 0.0);
}

TEST(JsonReader, Syntax) {
  const Case cases[] = {
      {R"({"id" "a"})", "expected `:` at line 1 column 7"},
      {R"({"id":"a",})", "trailing comma at line 1 column 11"},
      {R"({"id":"a" "model":"m"})", "expected `,` or `}` at line 1 column 11"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"id":tru})", "expected ident at line 1 column 10"},
      {R"({"x":01})", "invalid number at line 1 column 7"},
      {R"({"x":1.})", "invalid number at line 1 column 8"},
      {R"({"x":-})", "invalid number at line 1 column 7"},
      {R"({"x":1e})", "invalid number at line 1 column 8"},
      {R"({"x":})", "expected value at line 1 column 6"},
      {R"({"id":"a)", "EOF while parsing a string at line 1 column 8"},
      {R"({"id":"\x"})", "invalid escape at line 1 column 9"},
      {R"({"id":"\u12"})", "invalid escape at line 1 column 13"},
      {"{\"id\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome<Response>(c.input), c.expected) << c.input;
}

TEST(JsonReader, Strings) {
  struct StringCase {
    const char* input;
    const char* expected;  // the text read, or the error
  };
  const StringCase cases[] = {
      {R"("plain")", "plain"},
      {R"("q\"b\\s\/\b\f\n\r\t")", "q\"b\\s/\b\f\n\r\t"},
      {R"("\u00e9\u20ac")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"\"\xC3\xA9 raw\"", "\xC3\xA9 raw"},
      // A surrogate without its partner reads as U+FFFD, and what follows it is read as usual.
      {R"("\ud83d")", "\xEF\xBF\xBD"},
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},
      {R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\ude00")", "\xEF\xBF\xBD"},
      {R"("a\ude00\ud83d")", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud800\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\ud83d\n")", "\xEF\xBF\xBD\n"},
      {R"("\ud83d\u12zz")", "invalid escape at line 1 column 13"},
      {"\"a\xFF\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},   // overlong
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},  // surrogate
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
  };
  for (const StringCase& c : cases) {
    Result<std::string> r = read<std::string>(c.input);
    EXPECT_EQ(r ? *r : r.error().message(), c.expected) << c.input;
  }
}

TEST(JsonReader, NestingLimit) {
  // 127 levels read, the 128th fails; the top-level record counts as the first level.
  EXPECT_EQ(outcome<nlohmann::json>(nested(127)), "ok");
  EXPECT_EQ(outcome<nlohmann::json>(nested(128)), "recursion limit exceeded at line 1 column 128");

  EXPECT_EQ(outcome<std::vector<std::vector<int>>>(nested(2, "1")), "ok");
  const std::string within = R"({"x":)" + nested(300) + R"(,"id":"a","model":"m","choices":[]})";
  EXPECT_EQ(outcome<Response>(within), "ok") << "values of skipped members take no nesting level";
}

struct Holder {
  nlohmann::json value;
};
VANTOR_JSON_RECORD(Holder, (value))

TEST(JsonReader, NestingLimitCountsTheRecord) {
  EXPECT_EQ(outcome<Holder>(R"({"value":)" + nested(126) + "}"), "ok");
  EXPECT_EQ(outcome<Holder>(R"({"value":)" + nested(127) + "}"), "recursion limit exceeded at line 1 column 136");
}

TEST(JsonReader, StringMaps) {
  using Counts = std::map<std::string, std::uint32_t>;
  Result<Counts> r = read<Counts>(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Counts{{"a", 2}, {"b", 3}}));
  EXPECT_EQ(outcome<Counts>(R"({"a":"x"})"), "invalid type: string \"x\", expected u32 at line 1 column 8");
  EXPECT_EQ(outcome<Counts>("[]"), "invalid type: sequence, expected a map at line 1 column 0");
}

enum class FinishReason { Stop, Length, ToolCalls };
VANTOR_JSON_ENUM(FinishReason, (Stop, "stop"), (Length, "length"), (ToolCalls, "tool_calls"))

enum class Role { User, Assistant };
VANTOR_JSON_ENUM(Role, (User, "user"), (Assistant, "assistant"))

TEST(JsonReader, Enumerations) {
  Result<FinishReason> r = read<FinishReason>(R"("tool_calls")");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, FinishReason::ToolCalls);
  EXPECT_EQ(outcome<FinishReason>(R"("halt")"),
            "unknown variant `halt`, expected one of `stop`, `length`, `tool_calls` at line 1 column 6");
  EXPECT_EQ(outcome<Role>(R"("system")"), "unknown variant `system`, expected `user` or `assistant` at line 1 column 8");
  EXPECT_EQ(outcome<Role>("1"), "expected value at line 1 column 1");
}

// An identifier some services send as a number and others as a string.
struct FlexibleId {
  std::string text;
};

}  // namespace

template <>
struct Codec<FlexibleId> {
  static void read(Parser& p, FlexibleId& out) {
    if (p.peek_ws() == '"') {
      read_into(p, out.text);
      return;
    }
    std::uint64_t number = 0;
    read_into(p, number);
    out.text = std::to_string(number);
  }
  static void write(std::string& out, const FlexibleId& id) { write_into(out, id.text); }
};

namespace {

struct Tagged {
  FlexibleId id;
  std::optional<FlexibleId> parent;
};
VANTOR_JSON_RECORD(Tagged, (id, parent))

TEST(JsonCodec, CustomTypeInsideRecords) {
  Result<Tagged> number = read<Tagged>(R"({"id":7,"parent":null})");
  ASSERT_TRUE(number);
  EXPECT_EQ(number->id.text, "7");
  EXPECT_FALSE(number->parent.has_value());
  EXPECT_EQ(write(*number), R"({"id":"7"})");
  EXPECT_EQ(outcome<Tagged>(R"({"id":"a","parent":true})"), "invalid type: boolean `true`, expected u64 at line 1 column 23");
  EXPECT_EQ(outcome<Tagged>(R"({"parent":"p"})"), "missing field `id` at line 1 column 14");
}

}  // namespace
}  // namespace vantor::json
