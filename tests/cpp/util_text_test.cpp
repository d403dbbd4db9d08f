#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "util/debug_quote.hpp"
#include "util/utf8.hpp"
#include "util/white_space.hpp"

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Expected texts agree with Python's bytes.decode("utf-8", errors="replace").
TEST(UtilUtf8, LossyConversionReplacesMaximalSubparts) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
    std::size_t first_invalid;
  };
  const Case cases[] = {
      {"", "", npos},
      {"plain ascii text, long enough for the fast path", "plain ascii text, long enough for the fast path", npos},
      {"a\xF0\x9F\x98\x80" "b \xC3\xA9 \xE2\x82\xAC \xF4\x8F\xBF\xBF",
       "a\xF0\x9F\x98\x80" "b \xC3\xA9 \xE2\x82\xAC \xF4\x8F\xBF\xBF", npos},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD", npos},
      {"\x80", "\xEF\xBF\xBD", 0},
      {"ab\xFF\xFE", "ab\xEF\xBF\xBD\xEF\xBF\xBD", 2},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", 0},                        // overlong "/"
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 0},        // overlong
      {"\xF0\x80\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 0},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 0},        // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 0},  // above U+10FFFF
      {"\xF5", "\xEF\xBF\xBD", 0},
      {"x\xF0\x9F\x98", "x\xEF\xBF\xBD", 1},                              // cut short at the end
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A", 0},                            // cut short before ASCII
      {"\xC2", "\xEF\xBF\xBD", 0},
      {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF" "A", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "A", 0},
      {"0123456789abcdef\xFF", "0123456789abcdef\xEF\xBF\xBD", 16},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vantor::utf8_lossy(c.bytes), c.text) << testing::PrintToString(c.bytes);
    EXPECT_EQ(vantor::find_invalid_utf8(c.bytes), c.first_invalid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(vantor::is_valid_utf8(c.bytes), c.first_invalid == npos);
  }
}

// The scan skips ASCII in blocks: a character or a fault must be found wherever it falls after a
// run of ASCII (inside a block, across two, in a short tail, at the very end).
TEST(UtilUtf8, FindsWhatFollowsAnAsciiRunOfAnyLength) {
  struct Case {
    std::string_view after;  // after the run
    std::string_view text;
    std::size_t first_invalid;  // counted from the end of the run; npos when valid
  };
  const Case cases[] = {
      {"", "", npos},
      {"\xFF", "\xEF\xBF\xBD", 0},
      {"\xC3\xA9" "0123456789abcdefghij", "\xC3\xA9" "0123456789abcdefghij", npos},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", npos},
      {"\xE2\x82", "\xEF\xBF\xBD", 0},  // cut short by the end
      {"\xF0\x9F\x98\x80" "0123456789abcdefghij\x80", "\xF0\x9F\x98\x80" "0123456789abcdefghij\xEF\xBF\xBD", 24},
      {"a\xE2\x82" "b", "a\xEF\xBF\xBD" "b", 1},
  };
  for (std::size_t run = 0; run <= 140; ++run) {
    const std::string ascii(run, 'x');
    for (const Case& c : cases) {
      const std::string bytes = ascii + std::string(c.after);
      EXPECT_EQ(vantor::find_invalid_utf8(bytes), c.first_invalid == npos ? npos : run + c.first_invalid)
          << run << " " << testing::PrintToString(c.after);
      EXPECT_EQ(vantor::utf8_lossy(bytes), ascii + std::string(c.text)) << run << " " << testing::PrintToString(c.after);
    }
  }
}

TEST(UtilUtf8, AppendKeepsWhatIsThere) {
  std::string out = "head:";
  vantor::append_utf8_lossy(out, "a\xFF");
  EXPECT_EQ(out, "head:a\xEF\xBF\xBD");
}

TEST(UtilUtf8, DecodesOneCharacterAtATime) {
  struct Case {
    std::string_view bytes;
    std::size_t at;
    vantor::Utf8Char expected;
  };
  const Case cases[] = {
      {"a", 0, {U'a', 1, true}},
      {"x\xC3\xA9", 1, {0xE9, 2, true}},
      {"\xE2\x82\xAC", 0, {0x20AC, 3, true}},
      {"\xF4\x8F\xBF\xBF", 0, {0x10FFFF, 4, true}},
      {"\xE2\x82" "A", 0, {0xFFFD, 2, false}},  // the subpart before the byte that broke it
      {"\xED\xA0\x80", 0, {0xFFFD, 1, false}},
      {"\xF0\x9F\x98", 0, {0xFFFD, 3, false}},
  };
  for (const Case& c : cases) {
    const vantor::Utf8Char got = vantor::decode_utf8_at(c.bytes, c.at);
    EXPECT_EQ(got.code, c.expected.code) << testing::PrintToString(c.bytes);
    EXPECT_EQ(got.length, c.expected.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(got.valid, c.expected.valid) << testing::PrintToString(c.bytes);
  }
}

TEST(UtilDebugQuote, EscapesWhatCouldMisleadAReader) {
  struct Case {
    std::string_view text;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"it's plain \xC3\xA9", "\"it's plain \xC3\xA9\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {std::string_view("\n\r\t\0", 4), R"("\n\r\t\0")"},
      {"\x01\x1F\x7F", R"("\u{1}\u{1f}\u{7f}")"},
      {"\xC2\x85\xC2\x9F\xC2\xA0", "\"\\u{85}\\u{9f}\xC2\xA0\""},  // C1 controls; NBSP stands
      {"a\xFF\xE2\x82" "b", R"("a\u{fffd}\u{fffd}b")"},
  };
  for (const Case& c : cases) EXPECT_EQ(vantor::debug_quoted(c.text), c.quoted) << testing::PrintToString(c.text);
}

TEST(UtilDebugQuote, LetsTheCallerEscapeMoreNonAsciiCharacters) {
  const auto escape_all = [](char32_t) { return true; };
  EXPECT_EQ(vantor::debug_quoted("e\xCC\x81!", escape_all), R"("e\u{301}!")");
}

TEST(UtilWhiteSpace, TrimsEveryWhiteSpaceCharacter) {
  const std::string_view white_space[] = {
      "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
      "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
      "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
  };
  for (const std::string_view space : white_space) {
    const std::string text = std::string(space) + "a" + std::string(space) + "b" + std::string(space);
    EXPECT_EQ(vantor::trim_white_space(text), std::string("a") + std::string(space) + "b")
        << testing::PrintToString(space);
    EXPECT_EQ(vantor::trim_white_space_start(text), text.substr(space.size()));
    EXPECT_EQ(vantor::trim_white_space_end(text), text.substr(0, text.size() - space.size()));
  }
}

TEST(UtilWhiteSpace, KeepsWhatIsNotWhiteSpace) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n ", ""},
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},                 // U+200B ZERO WIDTH SPACE
      {"\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},                 // U+FEFF
      {"a\xE1\xA0\x8E", "a\xE1\xA0\x8E"},                       // U+180E, no longer white space
      {"a\xE2\x80\x8B", "a\xE2\x80\x8B"},                       // U+200B at the end
      {"a\xE2\x80", "a\xE2\x80"},                               // a cut-short sequence
      {"\xC3\xA9\xC2\xA0", "\xC3\xA9"},
      {"\xC2\xA0\xE3\x80\x80 x \xE2\x80\xA8\r\n", "x"},
      // One end visible ASCII, the other white space or not ASCII.
      {"x", "x"},
      {"!a b~", "!a b~"},
      {"a ", "a"},
      {"\ta", "a"},
      {"a\xC2\xA0", "a"},
      {"\xE3\x80\x80" "a", "a"},
      {"a\x7F", "a\x7F"},
  };
  for (const Case& c : cases) EXPECT_EQ(vantor::trim_white_space(c.text), c.trimmed) << testing::PrintToString(c.text);
}

}  // namespace
