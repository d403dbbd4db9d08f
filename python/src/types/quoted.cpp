#include "types/quoted.hpp"

#include <Python.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "glue/glue.hpp"

namespace vantor::py {
namespace {

// The code point starting at `text[at]` and its length in bytes; none for a malformed sequence.
std::optional<std::pair<char32_t, std::size_t>> decode_utf8(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  char32_t code = 0;
  if (lead < 0x80) return std::pair{char32_t{lead}, std::size_t{1}};
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (next & 0x3F);
  }
  constexpr std::array<char32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return std::pair{code, length};
}

// Marks that extend a grapheme although their general category is not Mn or Me (the Unicode
// property Other_Grapheme_Extend; the format characters among them are caught as non-printable).
bool is_other_grapheme_extend(char32_t code) {
  constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x09BE, 0x09BE},   {0x09D7, 0x09D7},   {0x0B3E, 0x0B3E},   {0x0B57, 0x0B57},   {0x0BBE, 0x0BBE},
      {0x0BD7, 0x0BD7},   {0x0CC2, 0x0CC2},   {0x0CD5, 0x0CD6},   {0x0D3E, 0x0D3E},   {0x0D57, 0x0D57},
      {0x0DCF, 0x0DCF},   {0x0DDF, 0x0DDF},   {0x1B35, 0x1B35},   {0x302E, 0x302F},   {0xFF9E, 0xFF9F},
      {0x1133E, 0x1133E}, {0x11357, 0x11357}, {0x114B0, 0x114B0}, {0x114BD, 0x114BD}, {0x115AF, 0x115AF},
      {0x11930, 0x11930}, {0x1D165, 0x1D165}, {0x1D16E, 0x1D172},
  };
  for (const auto& [first, last] : kRanges) {
    if (code >= first && code <= last) return true;
  }
  return false;
}

// The interpreter's Unicode database: unicodedata.category, looked up once and kept for the
// life of the process, like the module's classes.
PyObject* category_function() {
  static PyObject* function = nullptr;
  if (function == nullptr) {
    glue::Ref module = glue::import_module("unicodedata");
    glue::Ref found = glue::Ref::steal(PyObject_GetAttrString(module.get(), "category"));
    // The import may let another thread through; the first stored function wins.
    if (function == nullptr) function = found.release();
  }
  return function;
}

// A non-ASCII character stands unescaped unless it is unassigned, a control, format, surrogate
// or private-use character, a separator other than the plain space, or a combining mark.
bool needs_escape(char32_t code) {
  if (is_other_grapheme_extend(code)) return true;
  glue::Ref character = glue::Ref::steal(PyUnicode_FromOrdinal(static_cast<int>(code)));
  glue::Ref category = glue::Ref::steal(PyObject_CallFunctionObjArgs(category_function(), character.get(), nullptr));
  if (!PyUnicode_Check(category.get())) glue::raise_cast_error(category.get(), "str");
  std::string_view name = glue::utf8_view(category.get());
  return name.size() == 2 && (name[0] == 'C' || name[0] == 'Z' || name == "Mn" || name == "Me");
}

void append_code_escape(std::string& out, char32_t code) {
  constexpr char kHex[] = "0123456789abcdef";
  char digits[8];
  int count = 0;
  do {
    digits[count++] = kHex[code & 0xF];
    code >>= 4;
  } while (code != 0);
  out += "\\u{";
  while (count > 0) out += digits[--count];
  out += '}';
}

}  // namespace

std::string quoted_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t at = 0;
  while (at < text.size()) {
    auto decoded = decode_utf8(text, at);
    if (!decoded) {  // not UTF-8: shown as the replacement character, escaped
      append_code_escape(out, 0xFFFD);
      ++at;
      continue;
    }
    const auto [code, length] = *decoded;
    switch (code) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (code < 0x80 ? (code < 0x20 || code == 0x7F) : needs_escape(code)) {
          append_code_escape(out, code);
        } else {
          out.append(text.substr(at, length));
        }
    }
    at += length;
  }
  out += '"';
  return out;
}

std::string optional_quoted_text(std::optional<std::string_view> text) {
  return text ? "Some(" + quoted_text(*text) + ")" : "None";
}

std::string preview(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  std::string out(text.substr(0, cut));
  out += "...";
  return out;
}

}  // namespace vantor::py
