// Unions: blocks tagged by a "type" member, and untagged one-ofs tried in order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace vantor::json {
namespace {

struct CacheControl {
  std::string type;
};
VANTOR_JSON_RECORD(CacheControl, (type))

struct TextBlock {
  std::string text;
  std::optional<CacheControl> cache_control;
};
VANTOR_JSON_RECORD(TextBlock, (text, cache_control))

struct Base64Source {
  std::string media_type;
  std::string data;
};
VANTOR_JSON_RECORD(Base64Source, (media_type, data))

struct UrlSource {
  std::string url;
};
VANTOR_JSON_RECORD(UrlSource, (url))

struct DocumentSource : std::variant<Base64Source, UrlSource> {
  using variant::variant;
};
VANTOR_JSON_TAGGED(DocumentSource, "type", "base64", "url")

struct DocumentBlock {
  DocumentSource source;
};
VANTOR_JSON_RECORD(DocumentBlock, (source))

struct ToolUseBlock {
  std::string id;
  std::string name;
  nlohmann::json input;
};
VANTOR_JSON_RECORD(ToolUseBlock, (id, name, input))

struct ToolResultBlock {
  std::string tool_use_id;
  std::string content;
  bool is_error = false;
};
VANTOR_JSON_RECORD(ToolResultBlock, (tool_use_id, content, is_error), default_when_missing("is_error"))

struct ThinkingBlock {
  std::string thinking;
};
VANTOR_JSON_RECORD(ThinkingBlock, (thinking))

struct Block : std::variant<TextBlock, DocumentBlock, ToolUseBlock, ToolResultBlock, ThinkingBlock> {
  using variant::variant;
};
VANTOR_JSON_TAGGED(Block, "type", "text", "document", "tool_use", "tool_result", "thinking")

struct Reply {
  std::vector<Block> content;
};
VANTOR_JSON_RECORD(Reply, (content))

struct JsonObjectFormat {};
VANTOR_JSON_RECORD(JsonObjectFormat, ())

struct ResponseFormat : std::variant<JsonObjectFormat, TextBlock> {
  using variant::variant;
};
VANTOR_JSON_TAGGED(ResponseFormat, "type", "json_object", "text")

struct Case {
  const char* input;
  const char* expected;  // "ok" or the error text
};

template <class T>
std::string outcome(const std::string& input) {
  Result<T> result = read<T>(input);
  return result ? "ok" : result.error().message();
}

TEST(JsonTaggedUnion, Reading) {
  const Case cases[] = {
      {R"({"content":[{"type":"text","text":"a"}]})", "ok"},
      // The tag may stand anywhere; members the variant does not list are skipped.
      {R"({"content":[{"text":"a","type":"text"},{"signature":"s","thinking":"t","type":"thinking"}]})", "ok"},
      {R"({"content":[{"type":"document","source":{"data":"QQ==","type":"base64","media_type":"a/b"}}]})", "ok"},
      {R"({"content":[{"type":"image","text":"a"}]})",
       "unknown variant `image`, expected one of `text`, `document`, `tool_use`, `tool_result`, `thinking` at line 1 "
       "column 27"},
      {R"({"content":[{"text":"a"}]})", "missing field `type` at line 1 column 24"},
      {R"({"content":[{"type":"text","type":"text"}]})", "duplicate field `type` at line 1 column 33"},
      {R"({"content":[{"type":1}]})", "invalid type: integer `1`, expected variant identifier at line 1 column 21"},
      {R"({"content":["text"]})", "invalid type: string \"text\", expected internally tagged enum Block at line 1 column 18"},
      // A fault inside the chosen variant is placed after the block, where the list goes on.
      {R"({"content":[{"type":"text"}]})", "missing field `text` at line 1 column 28"},
      {R"({"content":[{"type":"text"}, {"type":"text","text":"b"}]})", "missing field `text` at line 1 column 29"},
      {R"({"content":[{"type":"text","text":"a","text":"b"}]})", "duplicate field `text` at line 1 column 50"},
      {R"({"content":[{"type":"document","source":{"type":"file"}}]})",
       "unknown variant `file`, expected `base64` or `url` at line 1 column 57"},
      // The rest of a block is checked as JSON before the variant is read.
      {R"({"content":[{"type":"text","text":5,"x":[}]})", "expected value at line 1 column 42"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome<Reply>(c.input), c.expected) << c.input;
}

TEST(JsonTaggedUnion, DefaultedMember) {
  const Case cases[] = {
      {R"({"content":[{"type":"tool_result","tool_use_id":"t","content":"c"}]})", "ok"},
      {R"({"content":[{"type":"tool_result","tool_use_id":"t","content":"c","is_error":true}]})", "ok"},
      // A member with a default still refuses null.
      {R"({"content":[{"type":"tool_result","tool_use_id":"t","content":"c","is_error":null}]})",
       "invalid type: null, expected a boolean at line 1 column 83"},
      {R"({"content":[{"type":"tool_result","tool_use_id":"t","content":["c"]}]})",
       "invalid type: sequence, expected a string at line 1 column 69"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome<Reply>(c.input), c.expected) << c.input;

  Result<Reply> r = read<Reply>(R"({"content":[{"type":"tool_result","tool_use_id":"t","content":"c"}]})");
  ASSERT_TRUE(r);
  ASSERT_TRUE(std::holds_alternative<ToolResultBlock>(r->content[0]));
  EXPECT_FALSE(std::get<ToolResultBlock>(r->content[0]).is_error);
}

TEST(JsonTaggedUnion, ReadsValuesOfTheChosenVariant) {
  Result<Reply> r = read<Reply>(
      R"({"content":[{"input":{"b":[1,-2],"a":{"y":null,"x":1.5}},"name":"f","id":"t1","type":"tool_use"},)"
      R"({"type":"document","source":{"type":"url","url":"https://a/b"}}]})");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->content.size(), 2u);
  const auto& tool = std::get<ToolUseBlock>(r->content[0]);
  EXPECT_EQ(tool.id, "t1");
  EXPECT_EQ(write_value(tool.input), R"({"a":{"x":1.5,"y":null},"b":[1,-2]})");
  const auto& document = std::get<DocumentBlock>(r->content[1]);
  EXPECT_EQ(std::get<UrlSource>(document.source).url, "https://a/b");
}

TEST(JsonTaggedUnion, Writing) {
  Reply reply;
  reply.content.emplace_back(TextBlock{"hi", CacheControl{"ephemeral"}});
  reply.content.emplace_back(TextBlock{"plain", std::nullopt});
  reply.content.emplace_back(ToolResultBlock{"t", "out", false});
  reply.content.emplace_back(DocumentBlock{Base64Source{"application/pdf", "QQ=="}});
  EXPECT_EQ(write(reply),
            R"({"content":[{"type":"text","text":"hi","cache_control":{"type":"ephemeral"}},)"
            R"({"type":"text","text":"plain"},{"type":"tool_result","tool_use_id":"t","content":"out","is_error":false},)"
            R"({"type":"document","source":{"type":"base64","media_type":"application/pdf","data":"QQ=="}}]})");

  EXPECT_EQ(write(ResponseFormat{JsonObjectFormat{}}), R"({"type":"json_object"})");
  Result<ResponseFormat> format = read<ResponseFormat>(R"({"type":"json_object"})");
  ASSERT_TRUE(format);
  EXPECT_EQ(format->index(), 0u);
}

// ---- untagged

struct TextPart {
  std::string text;
};
VANTOR_JSON_RECORD(TextPart, (text))

struct Blob {
  std::string mimeType;
  std::string data;
};
VANTOR_JSON_RECORD(Blob, (mimeType, data))

struct InlineDataPart {
  Blob inlineData;
};
VANTOR_JSON_RECORD(InlineDataPart, (inlineData))

struct Call {
  std::string name;
  nlohmann::json args;
};
VANTOR_JSON_RECORD(Call, (name, args))

struct CallPart {
  Call functionCall;
};
VANTOR_JSON_RECORD(CallPart, (functionCall))

struct Part : std::variant<TextPart, InlineDataPart, CallPart> {
  using variant::variant;
};
VANTOR_JSON_UNTAGGED(Part)

struct Turn {
  std::optional<std::string> role;
  std::vector<Part> parts;
};
VANTOR_JSON_RECORD(Turn, (role, parts))

TEST(JsonUntaggedUnion, Reading) {
  const Case cases[] = {
      {R"({"parts":[{"text":"a"},{"inlineData":{"mimeType":"image/png","data":"QQ=="}}]})", "ok"},
      {R"({"parts":[{"text":"a","extra":[1,2]}]})", "ok"},
      {R"({"parts":[{}]})", "data did not match any variant of untagged enum Part at line 1 column 13"},
      {R"({"parts":[{"text":null}]})", "data did not match any variant of untagged enum Part at line 1 column 24"},
      // An array never matches a record alternative.
      {R"({"parts":[["a"]]})", "data did not match any variant of untagged enum Part at line 1 column 16"},
      {R"({"parts":[{"text":"a","text":"b"}]})", "data did not match any variant of untagged enum Part at line 1 column 34"},
      {R"({"parts":[{"text":"a"}, {"inlineData":{"mimeType":"a/b"}}, {"text":"c"}]})",
       "data did not match any variant of untagged enum Part at line 1 column 59"},
      // Syntax faults inside a part are found while it is buffered, at their real position.
      {R"({"parts":[{"text":"a",}]})", "trailing comma at line 1 column 23"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome<Turn>(c.input), c.expected) << c.input;

  // At the top of a document nothing places the failure.
  EXPECT_EQ(outcome<Part>("5"), "data did not match any variant of untagged enum Part");
}

TEST(JsonUntaggedUnion, FirstMatchingAlternativeWins) {
  Result<Turn> r = read<Turn>(
      R"({"role":"model","parts":[{"functionCall":{"name":"f","args":{"z":1,"a":2}},"text":"t"},)"
      R"({"functionCall":{"args":null,"name":"g"}}]})");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->parts.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<TextPart>(r->parts[0]));  // "text" is tried first
  EXPECT_EQ(std::get<TextPart>(r->parts[0]).text, "t");
  ASSERT_TRUE(std::holds_alternative<CallPart>(r->parts[1]));
  EXPECT_TRUE(std::get<CallPart>(r->parts[1]).functionCall.args.is_null());
}

struct MessageContent : std::variant<std::string, std::vector<TextPart>> {
  using variant::variant;
};
VANTOR_JSON_UNTAGGED(MessageContent)

TEST(JsonUntaggedUnion, NonRecordAlternatives) {
  Result<MessageContent> text = read<MessageContent>(R"("hello")");
  ASSERT_TRUE(text);
  EXPECT_EQ(std::get<std::string>(*text), "hello");
  Result<MessageContent> parts = read<MessageContent>(R"([{"text":"a"},{"text":"b"}])");
  ASSERT_TRUE(parts);
  EXPECT_EQ(std::get<std::vector<TextPart>>(*parts).size(), 2u);

  EXPECT_EQ(write(MessageContent{std::string("hi")}), R"("hi")");
  EXPECT_EQ(write(MessageContent{std::vector<TextPart>{{"a"}}}), R"([{"text":"a"}])");
  EXPECT_EQ(write(Part{CallPart{{"f", nlohmann::json::object()}}}), R"({"functionCall":{"name":"f","args":{}}})");
}

}  // namespace
}  // namespace vantor::json
