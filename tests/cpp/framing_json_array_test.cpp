#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "framing_pieces.hpp"
#include "http/framing/json_array.hpp"

namespace {

using vantor::JsonArrayDecoder;
using vantor::Result;
using vantor::testing::all_splits;
using Texts = std::vector<std::string>;

// Feeds the pieces, copying every item out before the next call; errors as their display text.
// The end of the body is "end" when the array was closed.
Texts decode(const std::vector<std::string_view>& pieces) {
  JsonArrayDecoder decoder;
  Texts out;
  for (const std::string_view piece : pieces) {
    for (const Result<std::string_view>& item : decoder.feed(piece)) {
      out.push_back(item ? std::string(*item) : "error: " + item.error().to_string());
    }
  }
  const Result<void> end = decoder.finish();
  out.push_back(end ? "end" : "end: " + end.error().to_string());
  return out;
}

struct Case {
  const char* name;
  std::string body;
  Texts expected;
};

void expect_same_items_for_every_split(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (const auto& split : all_splits(c.body)) {
      EXPECT_EQ(decode(split.pieces), c.expected) << c.name << ", " << split.how;
    }
  }
}

TEST(FramingJsonArray, YieldsEachElementWhole) {
  expect_same_items_for_every_split({
      {"two elements", "[{\"a\":1},\r\n{\"b\":2}]", {"{\"a\":1}", "{\"b\":2}", "end"}},
      {"empty array", "[]", {"end"}},
      {"white space around everything", " \r\n[ {\"a\":1} ,\n\t{\"b\":2}\r\n]\r\n", {"{\"a\":1}", "{\"b\":2}", "end"}},
      {"nested brackets", "[{\"a\":[1,{\"b\":[]}]},[[],{}]]", {"{\"a\":[1,{\"b\":[]}]}", "[[],{}]", "end"}},
      {"brackets inside strings", "[{\"t\":\"}]{[\"},{\"u\":\"x}\"}]", {"{\"t\":\"}]{[\"}", "{\"u\":\"x}\"}", "end"}},
      {"escaped quotation mark then brace", "[{\"t\":\"a\\\"}\"}]", {"{\"t\":\"a\\\"}\"}", "end"}},
      {"escaped backslash ends the string", "[{\"t\":\"\\\\\"},{}]", {"{\"t\":\"\\\\\"}", "{}", "end"}},
      {"split characters arrive whole", "[{\"t\":\"\xE2\x82\xAC\xF0\x9F\x98\x80\"}]",
       {"{\"t\":\"\xE2\x82\xAC\xF0\x9F\x98\x80\"}", "end"}},
      {"invalid bytes replaced", "[{\"t\":\"\xFF\"}]", {"{\"t\":\"\xEF\xBF\xBD\"}", "end"}},
      {"mismatched brackets left to the reader", "[{\"a\":]]", {"{\"a\":]", "end"}},
  });
}

TEST(FramingJsonArray, EndBeforeTheClosingBracketIsAnError) {
  const std::string before_close =
      "end: Stream error: The body ended before the closing ']' of the streamed JSON array";
  expect_same_items_for_every_split({
      {"empty body", "", {"end: Stream error: The body ended before the streamed JSON array began"}},
      {"white space only", " \r\n", {"end: Stream error: The body ended before the streamed JSON array began"}},
      {"only the opening bracket", "[", {before_close}},
      {"after an element", "[{\"a\":1}", {"{\"a\":1}", before_close}},
      {"after a comma", "[{\"a\":1},\r\n", {"{\"a\":1}", before_close}},
      {"inside an element", "[{\"a\":1},{\"b\":\"}",
       {"{\"a\":1}", "end: Stream error: The body ended inside an element of the streamed JSON array"}},
  });
}

TEST(FramingJsonArray, MalformedFramingIsAJsonError) {
  expect_same_items_for_every_split({
      {"not an array", "<html>",
       {"error: JSON error: Expected '[' to open the streamed JSON array, found '<' at byte 0 of the body",
        "end: JSON error: Expected '[' to open the streamed JSON array, found '<' at byte 0 of the body"}},
      {"garbage between elements", "[{\"a\":1} x{}]",
       {"{\"a\":1}", "error: JSON error: Expected ',' or ']' after an element, found 'x' at byte 9 of the body",
        "end: JSON error: Expected ',' or ']' after an element, found 'x' at byte 9 of the body"}},
      {"scalar element", "[1]",
       {"error: JSON error: Expected an object, an array or ']', found '1' at byte 1 of the body",
        "end: JSON error: Expected an object, an array or ']', found '1' at byte 1 of the body"}},
      {"trailing comma", "[{},]",
       {"{}", "error: JSON error: Expected an object or an array after ',', found ']' at byte 4 of the body",
        "end: JSON error: Expected an object or an array after ',', found ']' at byte 4 of the body"}},
      {"text after the array", "[{}]\n{}",
       {"{}", "error: JSON error: Expected nothing after the closing ']', found '{' at byte 5 of the body",
        "end: JSON error: Expected nothing after the closing ']', found '{' at byte 5 of the body"}},
      {"control byte shown by value", "\x01",
       {"error: JSON error: Expected '[' to open the streamed JSON array, found byte 0x01 at byte 0 of the body",
        "end: JSON error: Expected '[' to open the streamed JSON array, found byte 0x01 at byte 0 of the body"}},
  });
}

TEST(FramingJsonArray, NothingAfterAFramingError) {
  JsonArrayDecoder decoder;
  ASSERT_EQ(decoder.feed("[{},x").size(), 2u);
  EXPECT_TRUE(decoder.feed("{\"more\":1}]").empty());
}

TEST(FramingJsonArray, StartsAfreshAfterFinish) {
  JsonArrayDecoder decoder;
  EXPECT_EQ(decoder.feed("[{\"a\":").size(), 0u);
  EXPECT_FALSE(decoder.finish().ok());
  const auto items = decoder.feed("[{\"b\":2}]");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(*items[0], "{\"b\":2}");
  EXPECT_TRUE(decoder.finish().ok());
}

}  // namespace
