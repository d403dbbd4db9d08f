#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/batch.hpp"
#include "core/media.hpp"
#include "core/request.hpp"
#include "core/response.hpp"
#include "core/stream_chunk.hpp"

using namespace vantor;

namespace {

template <NamedEnum E>
void expect_wire_texts(std::initializer_list<std::string_view> texts) {
  ASSERT_EQ(enum_count<E>, texts.size());
  std::size_t i = 0;
  for (std::string_view text : texts) {
    const auto member = static_cast<E>(i++);
    EXPECT_EQ(to_string(member), text);
    EXPECT_EQ(from_string<E>(text), member) << text;
  }
}

}  // namespace

TEST(CoreEnumNames, WireTextsFollowMemberOrderAndRoundTrip) {
  expect_wire_texts<Role>({"system", "user", "assistant"});
  expect_wire_texts<CacheControl>({"ephemeral", "extended"});
  expect_wire_texts<ThinkingType>({"enabled", "disabled"});
  expect_wire_texts<ThinkingEffort>({"low", "medium", "high", "max"});
  expect_wire_texts<StructuredOutput::Type>({"text", "json_object", "json_schema"});
  expect_wire_texts<StopReason>({"end_turn", "max_tokens", "tool_use", "stop_sequence", "content_filter", "pause_turn"});
  expect_wire_texts<StreamEventType>({"message_start", "content_block_start", "content_block_delta",
                                      "content_block_stop", "message_delta", "message_stop", "ping", "error"});
  expect_wire_texts<BatchStatus>(
      {"validating", "in_progress", "finalizing", "completed", "failed", "expired", "cancelled"});
  expect_wire_texts<AudioFormat>({"mp3", "opus", "aac", "flac", "wav", "pcm"});
}

TEST(CoreEnumNames, UnknownOrMiscasedTextsAreRejected) {
  for (std::string_view text : {"", "End_Turn", "end_turn ", "EndTurn", "endturn"}) {
    EXPECT_FALSE(from_string<StopReason>(text).has_value()) << text;
  }
  EXPECT_EQ(member_name(StopReason::EndTurn), "EndTurn");
  EXPECT_EQ(member_name(StreamEventType::ContentBlockDelta), "ContentBlockDelta");
}

TEST(CoreStopReason, OnlyEndTurnIsComplete) {
  for (std::size_t i = 0; i < enum_count<StopReason>; ++i) {
    const auto reason = static_cast<StopReason>(i);
    EXPECT_EQ(is_complete(reason), reason == StopReason::EndTurn) << to_string(reason);
    EXPECT_EQ(is_tool_use(reason), reason == StopReason::ToolUse) << to_string(reason);
  }
}

TEST(CoreUsage, TotalLeavesOutCacheCountsAndWrapsAt32Bits) {
  EXPECT_EQ((Usage{3, 4, 100, 100}.total_tokens()), 7u);
  EXPECT_EQ((Usage{}.total_tokens()), 0u);
  EXPECT_EQ((Usage{UINT32_MAX, 2, 0, 0}.total_tokens()), 1u);
}

TEST(CoreCompletionResponse, ToolUseIsSeenInStopReasonOrContent) {
  struct Case {
    const char* label;
    StopReason reason;
    std::vector<ContentBlock> content;
    bool has_tool_use;
  };
  const ContentBlock use = ContentBlock::tool_use("1", "f", JsonValue::object());
  const Case cases[] = {
      {"reason only", StopReason::ToolUse, {ContentBlock::text("x")}, true},
      {"block only", StopReason::EndTurn, {use}, true},
      {"neither", StopReason::StopSequence, {ContentBlock::text("x")}, false},
      {"empty", StopReason::EndTurn, {}, false},
  };
  for (const Case& c : cases) {
    const CompletionResponse response{"id", "m", c.content, c.reason, {}};
    EXPECT_EQ(response.has_tool_use(), c.has_tool_use) << c.label;
  }
  const CompletionResponse response{
      "id", "m", {ContentBlock::text("a"), use, ContentBlock::text_cached("b")}, StopReason::EndTurn, {}};
  EXPECT_EQ(response.text_content(), "ab");
  EXPECT_EQ(response.tool_uses(), std::vector{use});
}

TEST(CoreContentDelta, QueriesOfEachKind) {
  const ContentDelta text = ContentDelta::Text{"hel"};
  const ContentDelta thinking = ContentDelta::Thinking{"so"};
  const ContentDelta args_only = ContentDelta::ToolUse{std::nullopt, std::nullopt, R"({"a":)"};
  const ContentDelta opening = ContentDelta::ToolUse{"call_1", "f", std::nullopt};

  EXPECT_EQ(text.text(), "hel");
  EXPECT_FALSE(text.as_tool_use_delta().has_value());
  EXPECT_EQ(thinking.thinking(), "so");
  EXPECT_FALSE(thinking.text().has_value());
  EXPECT_EQ(args_only.as_tool_use_delta(), (std::map<std::string, std::string>{{"input_json_delta", R"({"a":)"}}));
  EXPECT_EQ(opening.as_tool_use_delta(), (std::map<std::string, std::string>{{"id", "call_1"}, {"name", "f"}}));
  EXPECT_FALSE(opening.text().has_value());
}

TEST(CoreContentDelta, ToolUseCopiesAndComparesAsItsFields) {
  std::optional<ContentDelta> original = ContentDelta::ToolUse{"call_1", "f", R"({"a":)"};
  const ContentDelta copy = *original;
  ContentDelta assigned = ContentDelta::Text{"x"};
  assigned = copy;
  original.reset();  // the copies hold fields of their own

  EXPECT_EQ(copy, (ContentDelta::ToolUse{"call_1", "f", R"({"a":)"}));
  EXPECT_EQ(assigned, copy);
  EXPECT_TRUE(copy.is_tool_use());
  EXPECT_EQ(copy.get_if<ContentDelta::ToolUse>()->name, "f");
  EXPECT_NE(copy, (ContentDelta::ToolUse{"call_1", "g", R"({"a":)"}));
  EXPECT_NE(copy, ContentDelta(ContentDelta::Text{"f"}));
  ContentDelta moved = std::move(assigned);
  EXPECT_EQ(moved, copy);
}

TEST(CoreStreamChunk, TextComesOnlyFromTextDeltasAndDoneOnlyFromMessageStop) {
  StreamChunk chunk{StreamEventType::ContentBlockDelta, 0, ContentDelta::Text{"x"}, std::nullopt, std::nullopt};
  EXPECT_EQ(chunk.text(), "x");
  chunk.delta = ContentDelta::Thinking{"y"};
  EXPECT_FALSE(chunk.text().has_value());

  const StreamChunk ping{StreamEventType::Ping};
  EXPECT_FALSE(ping.index || ping.delta || ping.stop_reason || ping.usage);
  for (std::size_t i = 0; i < enum_count<StreamEventType>; ++i) {
    const auto type = static_cast<StreamEventType>(i);
    EXPECT_EQ(StreamChunk{type}.is_done(), type == StreamEventType::MessageStop) << to_string(type);
  }
}
