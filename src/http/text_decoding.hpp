// Turning a response body's bytes into UTF-8 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantor::http {

// The charset parameter of a Content-Type value, lower-cased and unquoted.
std::optional<std::string> charset_of(std::string_view content_type);

// `bytes` as UTF-8 with every malformed sequence (each maximal invalid subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Decodes by the charset of `content_type`: ISO-8859-1 (and US-ASCII) when declared, UTF-8
// otherwise (also for charsets this library does not know), lossily; a UTF-8 byte order mark
// is dropped.
std::string decode_text(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace vantor::http
