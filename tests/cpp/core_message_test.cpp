#include <gtest/gtest.h>

#include <vector>

#include "core/message.hpp"

using vantor::CacheBreakpoint;
using vantor::CacheControl;
using vantor::ContentBlock;
using vantor::DocumentSource;
using vantor::JsonValue;
using vantor::Message;
using vantor::Role;

TEST(CoreContentBlock, QueriesAnswerForTheirKindsOnly) {
  struct Case {
    const char* label;
    ContentBlock block;
    bool text, image, tool_use, tool_result, thinking, document;
  };
  const Case cases[] = {
      {"text", ContentBlock::text("a"), true, false, false, false, false, false},
      {"image", ContentBlock::image("image/png", "AAAA"), false, true, false, false, false, false},
      {"image url", ContentBlock::image_url("https://x/y.png"), false, true, false, false, false, false},
      {"tool use", ContentBlock::tool_use("t1", "f", JsonValue::object()), false, false, true, false, false, false},
      {"tool result", ContentBlock::tool_result("t1", "ok"), false, false, false, true, false, false},
      {"thinking", ContentBlock::thinking("hmm"), false, false, false, false, true, false},
      {"document", ContentBlock::pdf("JVBER"), false, false, false, false, false, true},
      {"text cached", ContentBlock::text_cached("c"), true, false, false, false, false, false},
  };
  std::size_t kind = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.block.kind_index(), kind++);  // the kind's number follows the table order
    EXPECT_EQ(c.block.is_text(), c.text);
    EXPECT_EQ(c.block.is_image(), c.image);
    EXPECT_EQ(c.block.is_tool_use(), c.tool_use);
    EXPECT_EQ(c.block.is_tool_result(), c.tool_result);
    EXPECT_EQ(c.block.is_thinking(), c.thinking);
    EXPECT_EQ(c.block.is_document(), c.document);
    EXPECT_EQ(c.block.text_value().has_value(), c.text);
    EXPECT_EQ(c.block.thinking_content().has_value(), c.thinking);
    EXPECT_EQ(c.block.as_tool_use() != nullptr, c.tool_use);
    EXPECT_EQ(c.block.as_tool_result() != nullptr, c.tool_result);
  }
}

TEST(CoreContentBlock, ConstructorsFillTheirFields) {
  const ContentBlock cached = ContentBlock::text_cached("c");
  EXPECT_EQ(cached.get_if<ContentBlock::TextCached>()->cache_control, CacheControl::Ephemeral);
  EXPECT_EQ(cached.text_value(), "c");

  // The data is stored unchecked; the media type is always PDF.
  const ContentBlock pdf = ContentBlock::pdf("not base64 at all!");
  const auto& document = *pdf.get_if<ContentBlock::Document>();
  EXPECT_FALSE(document.cache_control.has_value());
  EXPECT_EQ(document.source, (DocumentSource{DocumentSource::Base64{"application/pdf", "not base64 at all!"}}));

  EXPECT_FALSE(ContentBlock::tool_result("id", "out").as_tool_result()->is_error);
  EXPECT_TRUE(ContentBlock::tool_result("id", "out", true).as_tool_result()->is_error);
  EXPECT_EQ(CacheBreakpoint::extended().cache_control, CacheControl::Extended);
  EXPECT_EQ(CacheBreakpoint::ephemeral().cache_control, CacheControl::Ephemeral);
}

TEST(CoreContentBlock, CopiesAreDeep) {
  ContentBlock original = ContentBlock::tool_use("t", "f", JsonValue{{"a", JsonValue::array({1, 2})}});
  ContentBlock copy = original;
  std::get<ContentBlock::ToolUse>(original.kind()).input["a"].push_back(3);
  EXPECT_EQ(copy.as_tool_use()->input.dump(), R"({"a":[1,2]})");
}

TEST(CoreMessage, ConstructorsSetRoleAndContent) {
  struct Case {
    Message message;
    Role role;
    std::size_t blocks;
  };
  const Case cases[] = {
      {Message::system(""), Role::System, 1},  // one empty text block, not an empty list
      {Message::user("u"), Role::User, 1},
      {Message::assistant("a"), Role::Assistant, 1},
      {Message::user_with_content({}), Role::User, 0},
      {Message::assistant_with_content({ContentBlock::text("x"), ContentBlock::thinking("y")}), Role::Assistant, 2},
      {Message::tool_results({}), Role::User, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.message.role, c.role);
    EXPECT_EQ(c.message.content.size(), c.blocks);
  }
  EXPECT_EQ(Message::system("").content[0].text_value(), "");
}

TEST(CoreMessage, TextContentJoinsOnlyTextBlocks) {
  struct Case {
    std::vector<ContentBlock> content;
    const char* text;
  };
  const Case cases[] = {
      {{ContentBlock::text("a"), ContentBlock::thinking("b"), ContentBlock::text_cached("c")}, "ac"},
      {{ContentBlock::image("image/png", "x"), ContentBlock::tool_result("t", "r")}, ""},
      {{}, ""},
      {{ContentBlock::text("x"), ContentBlock::text(""), ContentBlock::text("y")}, "xy"},
  };
  for (const Case& c : cases) EXPECT_EQ(Message::user_with_content(c.content).text_content(), c.text);
}

TEST(CoreMessage, ToolUsesAreCopiedInOrder) {
  const Message message = Message::assistant_with_content({
      ContentBlock::text("calling"),
      ContentBlock::tool_use("1", "first", JsonValue::object()),
      ContentBlock::tool_result("0", "r"),
      ContentBlock::tool_use("2", "second", JsonValue::object()),
  });
  EXPECT_TRUE(message.has_tool_use());
  const auto uses = message.tool_uses();
  ASSERT_EQ(uses.size(), 2u);
  EXPECT_EQ(uses[0].as_tool_use()->id, "1");
  EXPECT_EQ(uses[1].as_tool_use()->name, "second");
  EXPECT_FALSE(Message::user("x").has_tool_use());
  EXPECT_TRUE(Message::user("x").tool_uses().empty());
}
