#include "json/parser.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "json/number_text.hpp"
#include "util/debug_quote.hpp"
#include "util/utf8.hpp"

namespace vantor::json {

namespace {

bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void append_found(std::string& out, const Found& found) {
  switch (found.kind) {
    case Found::Kind::Null: out += "null"; return;
    case Found::Kind::Bool: out += found.b ? "boolean `true`" : "boolean `false`"; return;
    case Found::Kind::Unsigned: out += "integer `" + std::to_string(found.u) + "`"; return;
    case Found::Kind::Signed: out += "integer `" + std::to_string(found.i) + "`"; return;
    case Found::Kind::Float: {
      char buffer[32];
      out += "floating point `";
      out.append(buffer, format_f64(found.f, buffer));
      out += "`";
      return;
    }
    case Found::Kind::String:
      out += "string ";
      append_debug_quoted(out, found.text);
      return;
    case Found::Kind::Sequence: out += "sequence"; return;
    case Found::Kind::Map: out += "map"; return;
  }
}

}  // namespace

std::string_view fault_text(Fault fault) noexcept {
  switch (fault) {
    case Fault::EofWhileParsingList: return "EOF while parsing a list";
    case Fault::EofWhileParsingObject: return "EOF while parsing an object";
    case Fault::EofWhileParsingString: return "EOF while parsing a string";
    case Fault::EofWhileParsingValue: return "EOF while parsing a value";
    case Fault::ExpectedColon: return "expected `:`";
    case Fault::ExpectedListCommaOrEnd: return "expected `,` or `]`";
    case Fault::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case Fault::ExpectedSomeIdent: return "expected ident";
    case Fault::ExpectedSomeValue: return "expected value";
    case Fault::InvalidEscape: return "invalid escape";
    case Fault::InvalidNumber: return "invalid number";
    case Fault::NumberOutOfRange: return "number out of range";
    case Fault::InvalidUnicodeCodePoint: return "invalid unicode code point";
    case Fault::ControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Fault::KeyMustBeAString: return "key must be a string";
    case Fault::TrailingComma: return "trailing comma";
    case Fault::TrailingCharacters: return "trailing characters";
    case Fault::RecursionLimitExceeded: return "recursion limit exceeded";
  }
  return "invalid JSON";
}

Found Found::of(const Number& n) noexcept {
  Found found;
  switch (n.kind) {
    case Number::Kind::Unsigned: found.kind = Kind::Unsigned; found.u = n.u; break;
    case Number::Kind::Signed: found.kind = Kind::Signed; found.i = n.i; break;
    case Number::Kind::Float: found.kind = Kind::Float; found.f = n.f; break;
  }
  return found;
}

// ---- failures

void Parser::fail(Fault fault) const { throw ParseFailure{std::string(fault_text(fault)), index_, true}; }

void Parser::fail_peek(Fault fault) const {
  throw ParseFailure{std::string(fault_text(fault)), index_ < size_ ? index_ + 1 : size_, true};
}

void Parser::fail_here(std::string message) const {
  throw ParseFailure{std::move(message), index_, !replaying_};
}

void Parser::fail_unplaced(std::string message) { throw ParseFailure{std::move(message), 0, false}; }

void Parser::fail_invalid_type(const Found& found, std::string_view expected) const {
  std::string message = "invalid type: ";
  append_found(message, found);
  message += ", expected ";
  message += expected;
  fail_here(std::move(message));
}

void Parser::fail_invalid_value(const Found& found, std::string_view expected) const {
  std::string message = "invalid value: ";
  append_found(message, found);
  message += ", expected ";
  message += expected;
  fail_here(std::move(message));
}

void Parser::fail_invalid_type_here(std::string_view expected) {
  Found found;
  int c = peek_ws();
  switch (c) {
    case 'n':
      eat();
      parse_ident("ull");
      found.kind = Found::Kind::Null;
      break;
    case 't':
      eat();
      parse_ident("rue");
      found.kind = Found::Kind::Bool;
      found.b = true;
      break;
    case 'f':
      eat();
      parse_ident("alse");
      found.kind = Found::Kind::Bool;
      break;
    case '-':
      eat();
      found = Found::of(parse_integer(false));
      break;
    case '"':
      eat();
      found.kind = Found::Kind::String;
      found.text = parse_string();
      break;
    case '[': found.kind = Found::Kind::Sequence; break;
    case '{': found.kind = Found::Kind::Map; break;
    default:
      if (is_digit(c)) {
        found = Found::of(parse_integer(true));
        break;
      }
      fail_peek(Fault::ExpectedSomeValue);
  }
  fail_invalid_type(found, expected);
}

std::string Parser::describe(const ParseFailure& failure) const {
  if (!failure.positioned) return failure.message;
  std::size_t end = failure.offset < size_ ? failure.offset : size_;
  std::size_t line = 1;
  std::size_t start_of_line = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (data_[i] == '\n') {
      ++line;
      start_of_line = i + 1;
    }
  }
  return failure.message + " at line " + std::to_string(line) + " column " +
         std::to_string(failure.offset - start_of_line);
}

bool Parser::next_element_fault(int c) const {
  fail_peek(c < 0 ? Fault::EofWhileParsingList : Fault::ExpectedListCommaOrEnd);
}

bool Parser::next_key_fault(int c) const {
  fail_peek(c < 0 ? Fault::EofWhileParsingObject : Fault::ExpectedObjectCommaOrEnd);
}

void Parser::key_fault(int c) const {
  if (c == '}') fail_peek(Fault::TrailingComma);
  if (c < 0) fail_peek(Fault::EofWhileParsingValue);
  fail_peek(Fault::KeyMustBeAString);
}

// ---- containers

void Parser::end_seq() {
  int c = peek_ws();
  if (c == ']') {
    eat();
    return;
  }
  if (c == ',') {
    eat();
    fail_peek(peek_ws() == ']' ? Fault::TrailingComma : Fault::TrailingCharacters);
  }
  fail_peek(c < 0 ? Fault::EofWhileParsingList : Fault::TrailingCharacters);
}

void Parser::end_map() {
  int c = peek_ws();
  if (c == '}') {
    eat();
    return;
  }
  if (c == ',') fail_peek(Fault::TrailingComma);
  fail_peek(c < 0 ? Fault::EofWhileParsingObject : Fault::TrailingCharacters);
}

void Parser::settle_seq() noexcept {
  int c = peek_ws();
  if (c == ']') {
    eat();
  } else if (c == ',') {
    eat();
    peek_ws();
  }
}

void Parser::settle_map() noexcept {
  if (peek_ws() == '}') eat();
}

// ---- literals and numbers

void Parser::parse_ident_rest(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= size_) fail(Fault::EofWhileParsingValue);
    if (data_[index_++] != static_cast<unsigned char>(expected)) fail(Fault::ExpectedSomeIdent);
  }
}

Number Parser::parse_number_or_fail(std::string_view expected) {
  int c = peek_ws();
  if (c == '-') {
    eat();
    return parse_integer(false);
  }
  if (is_digit(c)) return parse_integer(true);
  if (c < 0) fail_peek(Fault::EofWhileParsingValue);
  fail_invalid_type_here(expected);
}

Number Parser::parse_integer(bool positive) {
  const std::size_t start = positive ? index_ : index_ - 1;
  if (index_ >= size_) fail(Fault::EofWhileParsingValue);
  unsigned char c = data_[index_++];
  std::uint64_t significand = 0;
  if (c == '0') {
    if (is_digit(peek_or_null())) fail_peek(Fault::InvalidNumber);
  } else if (c >= '1' && c <= '9') {
    significand = c - '0';
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (;;) {
      int d = peek_or_null();
      if (!is_digit(d)) break;
      std::uint64_t digit = static_cast<std::uint64_t>(d - '0');
      if (significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10)) {
        return parse_long_integer(start);
      }
      eat();
      significand = significand * 10 + digit;
    }
  } else {
    fail(Fault::InvalidNumber);
  }
  return parse_number_tail(start, positive, significand);
}

Number Parser::parse_number_tail(std::size_t start, bool positive, std::uint64_t significand) {
  int c = peek_or_null();
  if (c == '.') return parse_decimal(start);
  if (c == 'e' || c == 'E') return parse_exponent(start);
  Number n;
  if (positive) {
    n.kind = Number::Kind::Unsigned;
    n.u = significand;
  } else if (significand == 0 || significand > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
    // -0 and integers below the 64-bit range are read as floating point.
    n.kind = Number::Kind::Float;
    n.f = -static_cast<double>(significand);
  } else {
    n.kind = Number::Kind::Signed;
    n.i = static_cast<std::int64_t>(0 - significand);
  }
  return n;
}

Number Parser::parse_long_integer(std::size_t start) {
  for (;;) {
    int c = peek_or_null();
    if (is_digit(c)) {
      eat();
    } else if (c == '.') {
      return parse_decimal(start);
    } else if (c == 'e' || c == 'E') {
      return parse_exponent(start);
    } else {
      return finish_float(start);
    }
  }
}

Number Parser::parse_decimal(std::size_t start) {
  eat();  // '.'
  bool any_digit = false;
  while (is_digit(peek_or_null())) {
    eat();
    any_digit = true;
  }
  if (!any_digit) fail_peek(index_ < size_ ? Fault::InvalidNumber : Fault::EofWhileParsingValue);
  int c = peek_or_null();
  if (c == 'e' || c == 'E') return parse_exponent(start);
  return finish_float(start);
}

Number Parser::parse_exponent(std::size_t start) {
  eat();  // 'e'
  int c = peek_or_null();
  if (c == '+' || c == '-') eat();
  if (index_ >= size_) fail(Fault::EofWhileParsingValue);
  if (!is_digit(data_[index_++])) fail(Fault::InvalidNumber);
  while (is_digit(peek_or_null())) eat();
  return finish_float(start);
}

Number Parser::finish_float(std::size_t start) {
  const char* first = reinterpret_cast<const char*>(data_ + start);
  const char* last = reinterpret_cast<const char*>(data_ + index_);
  Number n;
  n.kind = Number::Kind::Float;
  auto [ptr, ec] = std::from_chars(first, last, n.f);
  if (ec == std::errc::result_out_of_range) {
    // Too large fails; too small reads as zero. Decide by the decimal exponent of the first
    // significant digit.
    const char* p = first;
    bool negative = *p == '-';
    if (negative) ++p;
    long magnitude = 0;
    bool seen_point = false;
    bool significant = false;
    for (; p < last && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') {
        seen_point = true;
        continue;
      }
      if (!significant && *p == '0') {
        if (seen_point) --magnitude;
        continue;
      }
      significant = true;
      if (!seen_point) ++magnitude;
    }
    long exponent = 0;
    if (p < last) {
      ++p;
      bool exp_negative = *p == '-';
      if (*p == '-' || *p == '+') ++p;
      for (; p < last; ++p) {
        if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
      }
      if (exp_negative) exponent = -exponent;
    }
    if (magnitude + exponent > 0) fail(Fault::NumberOutOfRange);
    n.f = negative ? -0.0 : 0.0;
  }
  return n;
}

// ---- strings

std::string_view Parser::parse_string_rest(std::size_t start) {
  bool copied = false;
  bool malformed = false;
  for (;;) {
    while (index_ < size_) {
      index_ += detail::plain_string_bytes<false>(data_ + index_, size_ - index_);
      if (index_ >= size_) break;
      unsigned char c = data_[index_];
      if (c >= 0x80) {
        const Utf8Char character = decode_utf8_at(text(), index_);
        malformed = malformed || !character.valid;
        index_ += character.valid ? character.length : 1;
      } else {
        break;
      }
    }
    if (index_ >= size_) {
      index_ = size_;
      fail(Fault::EofWhileParsingString);
    }
    unsigned char c = data_[index_];
    if (c == '"') {
      std::string_view result;
      if (!copied) {
        result = {reinterpret_cast<const char*>(data_ + start), index_ - start};
      } else {
        scratch_.append(reinterpret_cast<const char*>(data_ + start), index_ - start);
        result = scratch_;
      }
      ++index_;
      if (malformed) fail(Fault::InvalidUnicodeCodePoint);
      return result;
    }
    if (c == '\\') {
      if (!copied) {
        scratch_.clear();
        copied = true;
      }
      scratch_.append(reinterpret_cast<const char*>(data_ + start), index_ - start);
      ++index_;
      parse_escape();
      start = index_;
      continue;
    }
    ++index_;
    fail(Fault::ControlCharacterWhileParsingString);
  }
}

void Parser::parse_escape() {
  if (index_ >= size_) fail(Fault::EofWhileParsingString);
  switch (data_[index_++]) {
    case '"': scratch_.push_back('"'); break;
    case '\\': scratch_.push_back('\\'); break;
    case '/': scratch_.push_back('/'); break;
    case 'b': scratch_.push_back('\b'); break;
    case 'f': scratch_.push_back('\f'); break;
    case 'n': scratch_.push_back('\n'); break;
    case 'r': scratch_.push_back('\r'); break;
    case 't': scratch_.push_back('\t'); break;
    case 'u': parse_unicode_escape(); break;
    default: fail(Fault::InvalidEscape);
  }
}

std::uint16_t Parser::decode_hex_escape() {
  if (size_ - index_ < 4) {
    index_ = size_;
    fail(Fault::EofWhileParsingString);
  }
  int value = 0;
  bool valid = true;
  for (int i = 0; i < 4; ++i) {
    int digit = hex_value(data_[index_ + i]);
    valid = valid && digit >= 0;
    value = value * 16 + (digit < 0 ? 0 : digit);
  }
  index_ += 4;
  if (!valid) fail(Fault::InvalidEscape);
  return static_cast<std::uint16_t>(value);
}

void Parser::parse_unicode_escape() {
  std::uint32_t n = decode_hex_escape();
  if (n >= 0xD800 && n <= 0xDBFF) {
    if (std::optional<std::uint32_t> trailing = peek_trailing_surrogate()) {
      index_ += 6;
      push_utf8(scratch_, (((n - 0xD800) << 10) | (*trailing - 0xDC00)) + 0x10000);
      return;
    }
  }
  // A surrogate without its partner has no UTF-8 form. Services do send them (a model's output
  // cut inside a pair); like Python's own reader we keep the text, with U+FFFD in its place.
  const bool lone_surrogate = n >= 0xD800 && n <= 0xDFFF;
  push_utf8(scratch_, lone_surrogate ? 0xFFFD : n);
}

std::optional<std::uint32_t> Parser::peek_trailing_surrogate() const noexcept {
  if (size_ - index_ < 6 || data_[index_] != '\\' || data_[index_ + 1] != 'u') return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = index_ + 2; i < index_ + 6; ++i) {
    const int digit = hex_value(data_[i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  if (value < 0xDC00 || value > 0xDFFF) return std::nullopt;
  return value;
}

// ---- skipping

void Parser::ignore_string_rest() {
  for (;;) {
    index_ += detail::plain_string_bytes<true>(data_ + index_, size_ - index_);
    if (index_ >= size_) fail(Fault::EofWhileParsingString);
    unsigned char c = data_[index_];
    if (c == '"') {
      ++index_;
      return;
    }
    if (c != '\\') fail(Fault::ControlCharacterWhileParsingString);
    ++index_;
    ignore_escape();
  }
}

void Parser::ignore_escape() {
  if (index_ >= size_) fail(Fault::EofWhileParsingString);
  switch (data_[index_++]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': return;
    case 'u': decode_hex_escape(); return;
    default: fail(Fault::InvalidEscape);
  }
}

void Parser::ignore_integer() {
  int c = peek_or_null();
  if (index_ < size_) eat();
  if (c == '0') {
    if (is_digit(peek_or_null())) fail_peek(Fault::InvalidNumber);
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek_or_null())) eat();
  } else {
    fail(Fault::InvalidNumber);
  }
  c = peek_or_null();
  if (c == '.') ignore_decimal();
  else if (c == 'e' || c == 'E') ignore_exponent();
}

void Parser::ignore_decimal() {
  eat();
  bool any_digit = false;
  while (is_digit(peek_or_null())) {
    eat();
    any_digit = true;
  }
  if (!any_digit) fail_peek(Fault::InvalidNumber);
  int c = peek_or_null();
  if (c == 'e' || c == 'E') ignore_exponent();
}

void Parser::ignore_exponent() {
  eat();
  int c = peek_or_null();
  if (c == '+' || c == '-') eat();
  c = peek_or_null();
  if (index_ < size_) eat();
  if (!is_digit(c)) fail(Fault::InvalidNumber);
  while (is_digit(peek_or_null())) eat();
}

void Parser::ignore_value() {
  // An explicit stack of open brackets: skipped values take no nesting budget.
  std::string open;
  for (;;) {
    int c = peek_ws();
    bool opened = false;
    switch (c) {
      case 'n': eat(); parse_ident("ull"); break;
      case 't': eat(); parse_ident("rue"); break;
      case 'f': eat(); parse_ident("alse"); break;
      case '-': eat(); ignore_integer(); break;
      case '"': eat(); ignore_string(); break;
      case '[':
      case '{':
        open.push_back(static_cast<char>(c));
        eat();
        opened = true;
        break;
      default:
        if (is_digit(c)) {
          ignore_integer();
          break;
        }
        fail_peek(c < 0 ? Fault::EofWhileParsingValue : Fault::ExpectedSomeValue);
    }
    if (open.empty()) return;

    // After a value (or an opening bracket): close finished containers, then find the next value.
    bool accept_comma = !opened;
    for (;;) {
      char frame = open.back();
      c = peek_ws();
      if (c == ',' && accept_comma) {
        eat();
        break;
      }
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        eat();
        open.pop_back();
        if (open.empty()) return;
        accept_comma = true;
        continue;
      }
      if (c < 0) fail_peek(frame == '[' ? Fault::EofWhileParsingList : Fault::EofWhileParsingObject);
      if (accept_comma) {
        fail_peek(frame == '[' ? Fault::ExpectedListCommaOrEnd : Fault::ExpectedObjectCommaOrEnd);
      }
      break;
    }
    if (open.back() == '{') {
      c = peek_ws();
      if (c != '"') fail_peek(c < 0 ? Fault::EofWhileParsingObject : Fault::KeyMustBeAString);
      eat();
      ignore_string();
      c = peek_ws();
      if (c != ':') fail_peek(c < 0 ? Fault::EofWhileParsingObject : Fault::ExpectedColon);
      eat();
    }
  }
}

void Parser::skip_value_checked() {
  int c = peek_ws();
  switch (c) {
    case 'n': eat(); parse_ident("ull"); return;
    case 't': eat(); parse_ident("rue"); return;
    case 'f': eat(); parse_ident("alse"); return;
    case '-': eat(); parse_integer(false); return;
    case '"': eat(); parse_string(); return;
    case '[': {
      enter();
      eat();
      bool first = true;
      while (next_element(first)) skip_value_checked();
      leave();
      end_seq();
      return;
    }
    case '{': {
      enter();
      eat();
      bool first = true;
      std::string_view key;
      while (next_key(first, key)) {
        object_colon();
        skip_value_checked();
      }
      leave();
      end_map();
      return;
    }
    default:
      if (is_digit(c)) {
        parse_integer(true);
        return;
      }
      fail_peek(c < 0 ? Fault::EofWhileParsingValue : Fault::ExpectedSomeValue);
  }
}

// ---- semantic failure texts

std::string missing_field_text(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

std::string duplicate_field_text(std::string_view field) {
  return "duplicate field `" + std::string(field) + "`";
}

std::string invalid_length_text(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string unknown_variant_text(std::string_view variant, const std::string_view* names, std::size_t count) {
  std::string text = "unknown variant `" + std::string(variant) + "`, ";
  if (count == 0) return text + "there are no variants";
  text += "expected ";
  if (count == 1) return text + "`" + std::string(names[0]) + "`";
  if (count == 2) return text + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  text += "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    text += '`';
    text += names[i];
    text += '`';
  }
  return text;
}

std::string record_elements_text(std::string_view record, std::size_t fields) {
  return "struct " + std::string(record) + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

}  // namespace vantor::json
