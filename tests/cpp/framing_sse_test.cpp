#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "framing_pieces.hpp"
#include "http/framing/sse.hpp"

namespace {

using namespace std::string_literals;
using vantor::InvalidUtf8;
using vantor::Result;
using vantor::SseDecoder;
using vantor::SseEvent;
using vantor::testing::all_splits;
using Texts = std::vector<std::string>;

// One item as text: "event|data|id|retry" or "error: <display text>".
std::string show(const Result<SseEvent>& item) {
  if (!item) return "error: " + item.error().to_string();
  std::string text = std::string(item->event) + "|" + std::string(item->data) + "|" + std::string(item->id) + "|";
  if (item->retry) text += std::to_string(item->retry->count());
  return text;
}

// Feeds the pieces, copying every item out before the next call as a consumer must.
Texts decode(const std::vector<std::string_view>& pieces, InvalidUtf8 mode) {
  SseDecoder decoder(mode);
  Texts out;
  for (const std::string_view piece : pieces) {
    for (const Result<SseEvent>& item : decoder.feed(piece)) out.push_back(show(item));
  }
  if (const auto last = decoder.finish()) out.push_back(show(*last));
  return out;
}

struct Case {
  const char* name;
  std::string body;
  Texts expected;
};

void expect_same_items_for_every_split(const std::vector<Case>& cases, InvalidUtf8 mode) {
  for (const Case& c : cases) {
    for (const auto& split : all_splits(c.body)) {
      EXPECT_EQ(decode(split.pieces, mode), c.expected) << c.name << ", " << split.how;
    }
  }
}

TEST(FramingSse, FieldsAndDispatch) {
  expect_same_items_for_every_split(
      {
          {"one event", "data: hello\n\n", {"message|hello||"}},
          {"named event", "event: message_start\ndata: {\"a\":1}\n\n", {"message_start|{\"a\":1}||"}},
          {"data lines joined", "data: a\ndata: b\ndata: c\n\n", {"message|a\nb\nc||"}},
          {"no space after the colon", "data:x\n\n", {"message|x||"}},
          {"only one space removed", "data:  x \n\n", {"message| x ||"}},
          {"empty data is an event", "data:\n\n", {"message|||"}},
          {"field without colon", "data\ndata\n\n", {"message|\n||"}},
          {"colon inside the value", "data: a: b\n\n", {"message|a: b||"}},
          {"comments ignored", ": keep-alive\n\n:\ndata: a\n: between\n\n", {"message|a||"}},
          {"event without data dropped with its name", "event: x\n\ndata: y\n\n", {"message|y||"}},
          {"last event name wins", "event: a\nevent: b\ndata: d\n\n", {"b|d||"}},
          {"unknown fields ignored", "foo: bar\nDATA: no\ndata: a\n\n", {"message|a||"}},
          {"several events", "data: 1\n\ndata: 2\n\n\n\ndata: 3\n\n", {"message|1||", "message|2||", "message|3||"}},
          {"id carries over and can be cleared", "id: 1\ndata: a\n\ndata: b\n\nid\ndata: c\n\n",
           {"message|a|1|", "message|b|1|", "message|c||"}},
          {"id replaced in a later event", "id: 1\ndata: a\n\nid: 2\ndata: b\n\n", {"message|a|1|", "message|b|2|"}},
          {"id with NUL ignored", "id: 7\ndata: a\n\nid: x\0y\ndata: b\n\n"s,
           {"message|a|7|", "message|b|7|"}},
          {"retry belongs to its event", "retry: 3000\ndata: a\n\ndata: b\n\n", {"message|a||3000", "message|b||"}},
          {"retry that is not all digits ignored", "retry: 12a\ndata: a\n\nretry: -1\ndata: b\n\n",
           {"message|a||", "message|b||"}},
      },
      InvalidUtf8::Replace);
}

TEST(FramingSse, LineEnds) {
  expect_same_items_for_every_split(
      {
          {"CRLF", "event: e\r\ndata: a\r\n\r\ndata: b\r\n\r\n", {"e|a||", "message|b||"}},
          {"CR", "data: a\r\rdata: b\r\r", {"message|a||", "message|b||"}},
          {"mixed", "data: a\r\n\ndata: b\n\r\ndata: c\r\r\n", {"message|a||", "message|b||", "message|c||"}},
          {"CR then LF is one line end", "data: a\r\ndata: b\r\n\r\n", {"message|a\nb||"}},
          {"byte-order mark at the start skipped", "\xEF\xBB\xBF" "data: a\n\n", {"message|a||"}},
          {"only the first byte-order mark", "\xEF\xBB\xBF\xEF\xBB\xBF" "data: a\n\ndata: b\n\n", {"message|b||"}},
      },
      InvalidUtf8::Replace);
}

TEST(FramingSse, EndOfBody) {
  expect_same_items_for_every_split(
      {
          {"event without its blank line delivered", "data: a\n\ndata: b\n", {"message|a||", "message|b||"}},
          {"last line without line end delivered", "event: e\ndata: last", {"e|last||"}},
          {"unterminated data lines joined", "data: a\ndata: b", {"message|a\nb||"}},
          {"ends in carriage return", "data: a\r", {"message|a||"}},
          {"pending event without data dropped", "data: a\n\nevent: x\nid: 9", {"message|a||"}},
          {"comment at the end", "data: a\n\n: bye", {"message|a||"}},
          {"empty body", "", {}},
          {"byte-order mark alone", "\xEF\xBB\xBF", {}},
      },
      InvalidUtf8::Replace);
}

TEST(FramingSse, Utf8DecodedWholeLines) {
  expect_same_items_for_every_split(
      {
          {"split characters arrive whole", "event: caf\xC3\xA9\ndata: \xE2\x82\xAC \xF0\x9F\x98\x80\n\n",
           {"caf\xC3\xA9|\xE2\x82\xAC \xF0\x9F\x98\x80||"}},
          {"invalid bytes replaced", "data: a\xFF\ndata: \xE2\x82\n\n", {"message|a\xEF\xBF\xBD\n\xEF\xBF\xBD||"}},
          {"prefix of a byte-order mark is text", "\xEF\xBB" "data: a\n\ndata: b\n\n", {"message|b||"}},
      },
      InvalidUtf8::Replace);
}

TEST(FramingSse, RejectModeStopsAtInvalidUtf8) {
  expect_same_items_for_every_split(
      {
          {"error after the good events", "data: ok\n\ndata: a\xFF\n\ndata: later\n\n",
           {"message|ok||", "error: Stream error: UTF8 error: invalid UTF-8 sequence at byte 17 of the body"}},
          {"error in the unterminated last line", "data: ok\n\ndata: \xE2\x82",
           {"message|ok||", "error: Stream error: UTF8 error: invalid UTF-8 sequence at byte 16 of the body"}},
          {"valid text passes", "data: caf\xC3\xA9\n\n", {"message|caf\xC3\xA9||"}},
      },
      InvalidUtf8::Reject);
}

TEST(FramingSse, StartsAfreshAfterFinish) {
  SseDecoder decoder;
  EXPECT_TRUE(decoder.feed("id: 1\ndata: cut").empty());
  ASSERT_TRUE(decoder.finish().has_value());
  const auto events = decoder.feed("data: next\n\n");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(show(events[0]), "message|next||");
}

TEST(FramingSse, TransportErrorText) {
  const vantor::Error error = vantor::sse_transport_error(vantor::Error::network("connection reset"));
  EXPECT_EQ(error.kind(), vantor::ErrorKind::Stream);
  EXPECT_EQ(error.to_string(), "Stream error: Transport error: connection reset");
}

}  // namespace
