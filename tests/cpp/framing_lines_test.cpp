#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framing_pieces.hpp"
#include "http/framing/data_lines.hpp"
#include "http/framing/line_splitter.hpp"
#include "http/framing/ndjson.hpp"

namespace {

using vantor::testing::all_splits;
using Texts = std::vector<std::string>;

// What a consumer does once it has copied a piece's items out: nothing, or give the memory that
// held them back (as a stream decoder does while it waits for the next piece).
enum class AfterEachPiece { KeepLines, ReleaseLines };

// Feeds the pieces, copying every item out before the next call as a consumer must.
template <class Decoder>
Texts decode(const std::vector<std::string_view>& pieces, AfterEachPiece after = AfterEachPiece::KeepLines) {
  Decoder decoder;
  Texts out;
  for (const std::string_view piece : pieces) {
    for (const std::string_view item : decoder.feed(piece)) out.emplace_back(item);
    if (after == AfterEachPiece::ReleaseLines) decoder.release_lines();
  }
  if (const auto last = decoder.finish()) out.emplace_back(*last);
  return out;
}

struct Case {
  const char* name;
  std::string body;
  Texts expected;
};

template <class Decoder>
void expect_same_items_for_every_split(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (const auto& split : all_splits(c.body)) {
      EXPECT_EQ(decode<Decoder>(split.pieces), c.expected) << c.name << ", " << split.how;
      EXPECT_EQ(decode<Decoder>(split.pieces, AfterEachPiece::ReleaseLines), c.expected)
          << c.name << ", " << split.how << ", lines released after each piece";
    }
  }
}

TEST(FramingLineSplitter, CutsLinesWholeWhateverThePieces) {
  expect_same_items_for_every_split<vantor::LineSplitter>({
      {"line feeds", "alpha\nbeta\n", {"alpha", "beta"}},
      {"carriage return before line feed", "alpha\r\nbeta\r\n", {"alpha", "beta"}},
      {"blank lines are lines", "\n\r\n\n", {"", "", ""}},
      {"lone carriage return stays in the line", "a\rb\n", {"a\rb"}},
      {"last line without line feed", "alpha\nbeta", {"alpha", "beta"}},
      {"last line ending in carriage return only", "alpha\r", {"alpha"}},
      {"empty body", "", {}},
      {"two-byte character", "caf\xC3\xA9\n", {"caf\xC3\xA9"}},
      {"three-byte character", "\xE2\x82\xAC 5\n", {"\xE2\x82\xAC 5"}},
      {"four-byte character at the very end", "smile \xF0\x9F\x98\x80", {"smile \xF0\x9F\x98\x80"}},
      {"invalid byte", "a\xFF" "b\n", {"a\xEF\xBF\xBD" "b"}},
      {"character cut short by the line end", "a\xE2\x82\nb\n", {"a\xEF\xBF\xBD", "b"}},
      {"several invalid lines", "\xFF\n\xFE\n\xC0\n", {"\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD"}},
      {"valid lines around an invalid one", "ok\r\nbad\xFF\r\nfine\n", {"ok", "bad\xEF\xBF\xBD", "fine"}},
  });
}

TEST(FramingLineSplitter, StartsAfreshAfterFinish) {
  vantor::LineSplitter lines;
  EXPECT_TRUE(lines.feed("first body, cut").empty());
  EXPECT_EQ(lines.finish(), "first body, cut");
  const auto next = lines.feed("second\n");
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0], "second");
  EXPECT_EQ(lines.finish(), std::nullopt);
}

TEST(FramingNdjson, YieldsEachNonBlankLineTrimmed) {
  expect_same_items_for_every_split<vantor::NdjsonDecoder>({
      {"documents", "{\"a\":1}\n{\"b\":2}\n", {"{\"a\":1}", "{\"b\":2}"}},
      {"blank and white-space lines skipped", "\n  \r\n{\"a\":1}\r\n\xC2\xA0\n\t{\"b\":2} \n",
       {"{\"a\":1}", "{\"b\":2}"}},
      {"last document without line feed", "{\"a\":1}\n{\"done\":true}", {"{\"a\":1}", "{\"done\":true}"}},
      {"blank rest at the end", "{\"a\":1}\n  ", {"{\"a\":1}"}},
      {"text is not judged", "not json\n", {"not json"}},
      {"split character", "{\"t\":\"\xE2\x82\xAC\"}\n", {"{\"t\":\"\xE2\x82\xAC\"}"}},
  });
}

TEST(FramingDataLines, SelectsDataLinePayloads) {
  expect_same_items_for_every_split<vantor::DataLineDecoder>({
      {"chunks and done", "data: {\"x\":1}\n\ndata: [DONE]\n\n", {"{\"x\":1}", "[DONE]"}},
      {"other fields and comments ignored", "event: x\nid: 1\nretry: 5\n: keep-alive\ndata: a\n\n", {"a"}},
      {"no space after the colon is a data line too", "data:[DONE]\ndata:{}\n", {"[DONE]", "{}"}},
      {"an empty data field", "data:\ndata: \n", {"", ""}},
      {"a second space stays in the payload", "data:  [DONE]\n", {" [DONE]"}},
      {"leading blanks and carriage return trimmed", "   data: [DONE]\r\n", {"[DONE]"}},
      {"unicode white space trimmed", "\xC2\xA0" "data: x\xE3\x80\x80\n", {"x"}},
      {"upper case is not a data line", "DATA: x\nData: y\n", {}},
      {"lines are not joined", "data: a\ndata: b\n\n", {"a", "b"}},
      {"CRLF blank lines", "data: a\r\n\r\ndata: b\r\n\r\n", {"a", "b"}},
      {"last data line without line feed", "data: a\n\ndata: [DONE]", {"a", "[DONE]"}},
      {"last line not a data line", "data: a\n: bye", {"a"}},
      {"split character", "data: caf\xC3\xA9\n", {"caf\xC3\xA9"}},
  });
}

TEST(FramingDataLines, PayloadOfOneLine) {
  struct LineCase {
    std::string_view line;
    std::optional<std::string_view> payload;
  };
  const LineCase cases[] = {
      {"data: x", "x"},          {"data:x", "x"},         {"data:  x", " x"},  // only one space belongs to the field
      {"data: ", ""},            {"data:", ""},           {"  data: {} \r", "{}"},
      {"data", std::nullopt},    {"datum: x", std::nullopt}, {"event: data: x", std::nullopt}, {"", std::nullopt},
  };
  for (const LineCase& c : cases) EXPECT_EQ(vantor::data_line_payload(c.line), c.payload) << c.line;
}

// `count` ASCII letters, then `tail` (out of line: g++ 12 warns falsely on such strings inlined).
[[gnu::noinline]] std::string letters(std::size_t count, std::string_view tail = {}) {
  std::string text(count, 'a');
  text += tail;
  return text;
}

// An error text names a body by its first other line: 100 bytes at most, never cut inside a character.
TEST(FramingDataLines, FirstOtherLineIsCutAtACharacter) {
  struct ShownCase {
    std::string line;
    std::string shown;
  };
  const std::vector<ShownCase> cases = {
      {"  <html> \r", "<html>"},
      {letters(100), letters(100)},
      {letters(101), letters(100, "...")},
      {letters(99, "\xC3\xA9" "b"), letters(99, "...")},              // a 2-byte character across the 100th byte
      {letters(98, "\xE2\x82\xAC" "b"), letters(98, "...")},         // a 3-byte one
      {letters(98, "\xC3\xA9" "b"), letters(98, "\xC3\xA9" "...")},  // one that ends at the 100th byte
  };
  for (const ShownCase& c : cases) {
    vantor::DataLineDecoder decoder;
    decoder.feed(c.line + "\n");
    EXPECT_EQ(decoder.first_other_line(), c.shown) << c.line;
    EXPECT_EQ(vantor::line_start_shown(c.line), c.shown) << c.line;
  }
}

}  // namespace
