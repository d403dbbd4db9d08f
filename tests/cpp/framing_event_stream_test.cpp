#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event_stream_frames.hpp"
#include "framing_pieces.hpp"
#include "http/framing/event_stream.hpp"

namespace {

using vantor::EventStreamDecoder;
using vantor::EventStreamMessage;
using vantor::Result;
using vantor::testing::all_splits;
using vantor::testing::encode_frame;
using vantor::testing::event_frame;
using Texts = std::vector<std::string>;

// Each message as "<event-type>|<message-type>|<payload>", errors as their display text.
Texts decode(const std::vector<std::string_view>& pieces) {
  EventStreamDecoder decoder;
  Texts out;
  for (const std::string_view piece : pieces) {
    for (const Result<EventStreamMessage>& message : decoder.feed(piece)) {
      if (!message) {
        out.push_back("error: " + message.error().to_string());
        continue;
      }
      out.push_back(std::string(message->header(":event-type").value_or("-")) + "|" +
                    std::string(message->header(":message-type").value_or("-")) + "|" +
                    std::string(message->payload));
    }
  }
  const Result<void> end = decoder.finish();
  out.push_back(end ? "end" : "end: " + end.error().to_string());
  return out;
}

std::string corrupt(std::string frame, std::size_t at) {
  frame[at] = static_cast<char>(frame[at] ^ 0x01);
  return frame;
}

struct Case {
  const char* name;
  std::string body;
  Texts expected;
};

TEST(FramingEventStream, SameMessagesForEveryWayTheBodyIsCut) {
  const std::string first = event_frame("contentBlockDelta", R"({"delta":{"text":"H\u00e9"}})");
  const std::string second = event_frame("messageStop", R"({"stopReason":"end_turn"})");
  const std::string empty = encode_frame({}, "");
  const std::vector<Case> cases = {
      {"two events", first + second,
       {R"(contentBlockDelta|event|{"delta":{"text":"H\u00e9"}})", R"(messageStop|event|{"stopReason":"end_turn"})",
        "end"}},
      {"no headers, no payload", empty, {"-|-|", "end"}},
      {"empty body", "", {"end"}},
      {"exception frame", vantor::testing::exception_frame("throttlingException", R"({"message":"slow down"})"),
       {R"(-|exception|{"message":"slow down"})", "end"}},
      {"truncated inside the second message", first + second.substr(0, 20),
       {R"(contentBlockDelta|event|{"delta":{"text":"H\u00e9"}})",
        "end: Stream error: The event stream ended inside a message (20 bytes of it received, from byte " +
            std::to_string(first.size()) + ")"}},
      {"truncated inside the prelude", first.substr(0, 5),
       {"end: Stream error: The event stream ended inside a message (5 bytes of it received, from byte 0)"}},
      {"payload byte corrupted", corrupt(first, first.size() - 6) + second,
       {"error: Stream error: Event stream message checksum mismatch at byte 0", "end: Stream error: Event stream "
                                                                                  "message checksum mismatch at byte 0"}},
      {"prelude corrupted", first + corrupt(second, 2),
       {R"(contentBlockDelta|event|{"delta":{"text":"H\u00e9"}})",
        "error: Stream error: Event stream prelude checksum mismatch at byte " + std::to_string(first.size()),
        "end: Stream error: Event stream prelude checksum mismatch at byte " + std::to_string(first.size())}},
      {"message checksum corrupted", corrupt(second, second.size() - 1),
       {"error: Stream error: Event stream message checksum mismatch at byte 0",
        "end: Stream error: Event stream message checksum mismatch at byte 0"}},
  };
  for (const Case& c : cases) {
    for (const auto& split : all_splits(c.body)) {
      EXPECT_EQ(decode(split.pieces), c.expected) << c.name << ", " << split.how;
    }
  }
}

// A prelude with a valid checksum that announces an absurd length is refused at once, before
// the decoder waits for (or buffers) what it announces.
TEST(FramingEventStream, RefusesOversizedAndMalformedPreludes) {
  auto prelude = [](std::uint32_t total, std::uint32_t headers) {
    std::string bytes;
    vantor::testing::append_big_endian(bytes, total, 4);
    vantor::testing::append_big_endian(bytes, headers, 4);
    vantor::testing::append_big_endian(bytes, vantor::testing::frame_crc(bytes), 4);
    return bytes;
  };
  EXPECT_EQ(decode({prelude((16u << 20) + 1, 0)}),
            (Texts{"error: Stream error: Event stream message of 16777217 bytes exceeds the limit of 16777216 bytes "
                   "at byte 0",
                   "end: Stream error: Event stream message of 16777217 bytes exceeds the limit of 16777216 bytes at "
                   "byte 0"}));
  EXPECT_EQ(decode({prelude(15, 0)})[0], "error: Stream error: Malformed event stream prelude at byte 0");
  EXPECT_EQ(decode({prelude(20, 5)})[0], "error: Stream error: Malformed event stream prelude at byte 0");
}

TEST(FramingEventStream, ReadsEveryHeaderValueType) {
  using vantor::EventStreamValueType;
  using vantor::testing::append_big_endian;
  std::string block;
  auto name = [&](std::string_view n, char type) {
    block += static_cast<char>(n.size());
    block += n;
    block += type;
  };
  name("t", 0);
  name("f", 1);
  name("b", 2);
  block += '\xFF';
  name("s", 3);
  append_big_endian(block, 0x0102, 2);
  name("i", 4);
  append_big_endian(block, 0xFFFFFFFE, 4);
  name("l", 5);
  append_big_endian(block, 1234567890123, 8);
  name("a", 6);
  append_big_endian(block, 2, 2);
  block += std::string("\x00\x01", 2);
  name("str", 7);
  append_big_endian(block, 2, 2);
  block += "ok";
  name("ts", 8);
  append_big_endian(block, 1700000000000, 8);
  name("u", 9);
  block += std::string(16, '\x07');

  EventStreamDecoder decoder;
  auto items = decoder.feed(vantor::testing::frame_around(block, "{}"));
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(items[0]);
  const auto& headers = items[0]->headers;
  ASSERT_EQ(headers.size(), 10u);
  EXPECT_EQ(headers[0].number, 1);
  EXPECT_EQ(headers[1].number, 0);
  EXPECT_EQ(headers[2].number, -1);
  EXPECT_EQ(headers[3].number, 0x0102);
  EXPECT_EQ(headers[4].number, -2);
  EXPECT_EQ(headers[5].number, 1234567890123);
  EXPECT_EQ(headers[6].bytes, std::string_view("\x00\x01", 2));
  EXPECT_EQ(items[0]->header("str"), "ok");
  EXPECT_EQ(items[0]->header("a"), std::nullopt);  // a byte array is not a string header
  EXPECT_EQ(headers[8].type, EventStreamValueType::Timestamp);
  EXPECT_EQ(headers[8].number, 1700000000000);
  EXPECT_EQ(headers[9].bytes, std::string(16, '\x07'));
  EXPECT_EQ(items[0]->payload, "{}");

  // A value that runs past the header block is malformed, even with valid checksums.
  EventStreamDecoder strict;
  std::string overrun;
  overrun += '\x01';
  overrun += 'x';
  overrun += '\x07';
  append_big_endian(overrun, 50, 2);
  auto bad = strict.feed(vantor::testing::frame_around(overrun + "abc", ""));
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].error().message(), "Malformed event stream headers at byte 0");
}

}  // namespace
