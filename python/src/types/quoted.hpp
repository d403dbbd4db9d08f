// Texts as representations show them: quoted with escapes, and long texts cut to a preview.
//
//   quoted_text("say \"hi\"\n")   "\"say \\\"hi\\\"\\n\""
//
// Inside the double quotes, a double quote and a backslash get a backslash before them; line
// feed, carriage return, tab and NUL read \n, \r, \t and \0; any other control character,
// character that is not printable, or combining mark reads \u{<lower-case hex>}; every other
// character, single quotes and non-ASCII letters included, stands as it is.
//
// Needs the interpreter lock (non-ASCII characters are classified with the interpreter's
// Unicode database).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::py {

std::string quoted_text(std::string_view text);

// "None", or "Some(" and the quoted text and ")".
std::string optional_quoted_text(std::optional<std::string_view> text);

// The text itself when it has at most `limit` UTF-8 bytes; otherwise its first `limit` bytes,
// moved back to a character boundary, followed by "...".
std::string preview(std::string_view text, std::size_t limit = 50);

}  // namespace vantor::py
