// The pull parser under the typed reader: bytes in, tokens and checked values out, and the reader's
// error texts with their positions. Knows nothing of wire types; json/read.hpp drives it.
//
// Faults are thrown as ParseFailure and caught by json::read, which turns them into Error::json; no
// exception leaves the JSON layer. A failure is "positioned" when it already knows where it happened.
// Failures raised by a record while it checks its members (missing field, duplicate field, invalid
// length) are not: the container that raised them places them once it has looked at its closing
// bracket, and a failure that reaches the top unplaced is shown without a position.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::json {

enum class Fault : std::uint8_t {
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedSomeIdent,
  ExpectedSomeValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacterWhileParsingString,
  KeyMustBeAString,
  TrailingComma,
  TrailingCharacters,
  RecursionLimitExceeded,
};

std::string_view fault_text(Fault fault) noexcept;

namespace detail {

// How many bytes from `p` on need no attention inside a string: printable ASCII other than the
// quote and the backslash, and with `high_is_plain` any byte of 0x80 and above too. Looks at eight
// bytes at a time (strings are mostly plain text, keys short) and takes the position of the first
// byte that needs attention straight from the word.
template <bool high_is_plain>
inline std::size_t plain_string_bytes(const unsigned char* p, std::size_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // Marks the bytes of `v` that are zero. A borrow can also mark bytes after a zero one, never
  // before it, so the lowest mark is exact; the same holds for the below-0x20 test.
  auto any_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      std::uint64_t special = any_zero(word ^ (kOnes * '"')) | any_zero(word ^ (kOnes * '\\')) |
                              ((word - kOnes * 0x20) & ~word & kHighs);  // a byte below 0x20
      if constexpr (!high_is_plain) special |= word & kHighs;
      if (special != 0) return i + static_cast<std::size_t>(std::countr_zero(special) / 8);
    }
  }
  for (; i < n; ++i) {
    unsigned char c = p[i];
    if (c == '"' || c == '\\' || c < 0x20 || (!high_is_plain && c >= 0x80)) break;
  }
  return i;
}

}  // namespace detail

struct ParseFailure {
  std::string message;
  std::size_t offset = 0;
  bool positioned = false;
};

// A number as written: a non-negative integer that fits 64 bits, a negative one that fits 64 bits,
// or anything else (fraction, exponent, -0, beyond 64 bits) as a double.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

// What a value was found to be, for "invalid type" and "invalid value" texts.
struct Found {
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Sequence, Map };
  Kind kind = Kind::Null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
  std::string_view text;

  static Found of(const Number& n) noexcept;
};

class Parser {
 public:
  static constexpr int kDepthLimit = 128;

  explicit Parser(std::string_view text) noexcept
      : data_(reinterpret_cast<const unsigned char*>(text.data())), size_(text.size()) {}

  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // ---- cursor
  // The next byte after white space (which is consumed), or -1 at the end of the text.
  int peek_ws() noexcept {
    while (index_ < size_) {
      unsigned char c = data_[index_];
      if (c > ' ' || (c != ' ' && c != '\n' && c != '\t' && c != '\r')) return c;
      ++index_;
    }
    return -1;
  }
  int peek() const noexcept { return index_ < size_ ? data_[index_] : -1; }
  void eat() noexcept { ++index_; }
  std::size_t index() const noexcept { return index_; }
  void seek(std::size_t index) noexcept { index_ = index; }
  std::string_view text() const noexcept { return {reinterpret_cast<const char*>(data_), size_}; }

  // ---- nesting budget: every array or object read (not skipped) takes one level
  void enter() {
    if (--remaining_depth_ == 0) fail_peek(Fault::RecursionLimitExceeded);
  }
  void leave() noexcept { ++remaining_depth_; }
  int remaining_depth() const noexcept { return remaining_depth_; }
  void set_remaining_depth(int depth) noexcept { remaining_depth_ = depth; }

  // Replay: a buffered value read a second time (tagged and untagged unions). Its failures carry no
  // position of their own; the enclosing container places them.
  bool replaying() const noexcept { return replaying_; }
  void set_replaying(bool replaying) noexcept { replaying_ = replaying; }

  // ---- tokens
  // The rest of a literal whose first byte was consumed ("ull" after 'n').
  void parse_ident(std::string_view rest) {
    if (size_ - index_ >= rest.size() && std::memcmp(data_ + index_, rest.data(), rest.size()) == 0) {
      index_ += rest.size();
      return;
    }
    parse_ident_rest(rest);
  }
  // After the opening quote: the text, unescaped and checked as UTF-8. Valid until the next string.
  // A string of plain ASCII, as keys and most values are, is read here; the rest out of line.
  std::string_view parse_string() {
    const std::size_t start = index_;
    const std::size_t end = start + detail::plain_string_bytes<false>(data_ + start, size_ - start);
    if (end < size_ && data_[end] == '"') {
      index_ = end + 1;
      return {reinterpret_cast<const char*>(data_ + start), end - start};
    }
    index_ = end;
    return parse_string_rest(start);
  }
  // After a '-' (positive = false) or at the first digit.
  Number parse_integer(bool positive);
  // At a value: a number, or the invalid-type failure naming `expected`.
  Number parse_number_or_fail(std::string_view expected);

  // Array protocol. next_element: false at ']' (not consumed); `first` is cleared by the first element.
  bool next_element(bool& first) {
    int c = peek_ws();
    if (c == ']') return false;
    if (!first) {
      if (c != ',') return next_element_fault(c);
      eat();
      c = peek_ws();
    } else if (c < 0) {
      fail_peek(Fault::EofWhileParsingList);
    }
    first = false;
    if (c == ']') fail_peek(Fault::TrailingComma);
    if (c < 0) fail_peek(Fault::EofWhileParsingValue);
    return true;
  }
  // Object protocol. next_key: false at '}' (not consumed); otherwise the key, colon not yet read.
  bool next_key(bool& first, std::string_view& key) {
    int c = peek_ws();
    if (c == '}') return false;
    if (!first) {
      if (c != ',') return next_key_fault(c);
      eat();
      c = peek_ws();
    } else if (c < 0) {
      fail_peek(Fault::EofWhileParsingObject);
    }
    first = false;
    if (c != '"') key_fault(c);
    eat();
    key = parse_string();
    return true;
  }
  void object_colon() {
    int c = peek_ws();
    if (c == ':') {
      eat();
      return;
    }
    fail_peek(c < 0 ? Fault::EofWhileParsingObject : Fault::ExpectedColon);
  }
  void end_seq();
  void end_map();
  // After a failure inside an array or object: consume what end_seq/end_map would, without failing,
  // so that the failure is placed where the reader stood after the container.
  void settle_seq() noexcept;
  void settle_map() noexcept;
  // Only white space may follow the document.
  void finish() {
    if (peek_ws() >= 0) fail_peek(Fault::TrailingCharacters);
  }

  // Skips one value of an unknown member: syntax checked, nothing stored, no nesting budget taken.
  void ignore_value();
  // Skips one value with every check of a real read (strings as UTF-8, number range, nesting).
  void skip_value_checked();

  // ---- failures
  [[noreturn]] void fail(Fault fault) const;       // at the last consumed byte
  [[noreturn]] void fail_peek(Fault fault) const;  // at the next byte
  // A semantic failure found at the current position (unplaced while replaying).
  [[noreturn]] void fail_here(std::string message) const;
  // Consumes the value at the cursor and fails with "invalid type: <found>, expected <expected>".
  [[noreturn]] void fail_invalid_type_here(std::string_view expected);
  [[noreturn]] void fail_invalid_type(const Found& found, std::string_view expected) const;
  [[noreturn]] void fail_invalid_value(const Found& found, std::string_view expected) const;
  [[noreturn]] static void fail_unplaced(std::string message);

  // Places an unplaced failure at the current position (not while replaying).
  void place(ParseFailure& failure) const noexcept {
    if (!failure.positioned && !replaying_) {
      failure.positioned = true;
      failure.offset = index_;
    }
  }

  // The failure's text with " at line L column C" when it has a position.
  std::string describe(const ParseFailure& failure) const;

 private:
  [[noreturn]] bool next_element_fault(int c) const;
  [[noreturn]] bool next_key_fault(int c) const;
  [[noreturn]] void key_fault(int c) const;
  Number parse_number_tail(std::size_t start, bool positive, std::uint64_t significand);
  Number parse_decimal(std::size_t start);
  Number parse_exponent(std::size_t start);
  Number parse_long_integer(std::size_t start);
  Number finish_float(std::size_t start);
  void parse_escape();
  void parse_unicode_escape();
  std::uint16_t decode_hex_escape();
  // The code unit of an escaped trailing surrogate at the read position, without reading it.
  std::optional<std::uint32_t> peek_trailing_surrogate() const noexcept;
  void ignore_string() {
    const std::size_t end = index_ + detail::plain_string_bytes<true>(data_ + index_, size_ - index_);
    if (end < size_ && data_[end] == '"') {
      index_ = end + 1;
      return;
    }
    index_ = end;
    ignore_string_rest();
  }
  // Strings the inline paths could not finish: the cursor stands at the first byte that needs
  // attention, `start` is where the text began.
  std::string_view parse_string_rest(std::size_t start);
  // A literal the inline check did not match: fails where the first wrong byte stands.
  void parse_ident_rest(std::string_view rest);
  void ignore_string_rest();
  void ignore_escape();
  void ignore_integer();
  void ignore_decimal();
  void ignore_exponent();
  int peek_or_null() const noexcept { return index_ < size_ ? data_[index_] : 0; }

  const unsigned char* data_;
  std::size_t size_;
  std::size_t index_ = 0;
  int remaining_depth_ = kDepthLimit;
  bool replaying_ = false;
  std::string scratch_;
};

// Texts of the reader's semantic failures.
std::string missing_field_text(std::string_view field);
std::string duplicate_field_text(std::string_view field);
std::string invalid_length_text(std::size_t length, std::string_view expected);
std::string unknown_variant_text(std::string_view variant, const std::string_view* names, std::size_t count);
// "struct X with 2 elements" / "... with 1 element".
std::string record_elements_text(std::string_view record, std::size_t fields);

}  // namespace vantor::json
