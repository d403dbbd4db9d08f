// Texts quoted the way debug output and error messages show them, so every text reads
// unambiguously and none carries a control character into a log or a terminal.
//
//   vantor::debug_quoted("say \"hi\"\n")   "\"say \\\"hi\\\"\\n\""
//
// Inside the double quotes, a double quote and a backslash get a backslash before them; line
// feed, carriage return, tab and NUL read \n, \r, \t and \0; any other C0 control, DEL and the C1
// controls (U+0080 to U+009F) read \u{<lower-case hex>}; a sequence that is not UTF-8 reads
// \u{fffd}. Every other character stands as it is, unless `also_escape` (for a caller with a
// fuller character database) says a non-ASCII one must be escaped too.
#pragma once

#include <string>
#include <string_view>

namespace vantor {

using EscapeTest = bool (*)(char32_t code);

void append_debug_quoted(std::string& out, std::string_view text, EscapeTest also_escape = nullptr);

std::string debug_quoted(std::string_view text, EscapeTest also_escape = nullptr);

}  // namespace vantor
