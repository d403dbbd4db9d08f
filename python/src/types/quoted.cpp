#include "types/quoted.hpp"

#include <Python.h>

#include <utility>

#include "glue/glue.hpp"
#include "util/debug_quote.hpp"

namespace vantor::py {
namespace {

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

}  // namespace

std::string quoted_text(std::string_view text) { return debug_quoted(text, needs_escape); }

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
