// Texts as representations show them: quoted with escapes, and long texts cut to a preview.
//
//   quoted_text("say \"hi\"\n")   "\"say \\\"hi\\\"\\n\""
//
// The library's debug quoting (util/debug_quote.hpp), which also escapes every character that is
// not printable and every combining mark as \u{<lower-case hex>}; every other character, single
// quotes and non-ASCII letters included, stands as it is.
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
