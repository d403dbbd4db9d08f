// The bounded reading that every maker's error mapping shares when it reads a refusal from the
// service's words, where the service's structure names no field (the makers' words themselves
// are each in the maker's own file, beside its error table). Every reader moves forward through
// the message's head only, so reading a refusal costs a few passes over kRefusalReadBytes at most,
// whatever the service or a proxy sent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vantor::providers {

// What of a refusal is read: the head of its message (a refusal names its field at its start; a
// longer message, a proxy's page or a model's echo, is read no further), names and values of
// bounded length, a bounded number of values.
inline constexpr std::size_t kRefusalReadBytes = 4096;
inline constexpr std::size_t kRefusedNameBytes = 64;
inline constexpr std::size_t kRefusedValues = 16;

// The head of `error`'s message that a refusal is read from.
std::string_view refusal_head(const Error& error);

// A field's name as it starts `text` (letters, digits, '_' and '.'), no longer than a name may be;
// none when there are none or too many. A trailing sentence's full stop is not part of it.
std::optional<std::string> name_at(std::string_view text);
// `text` as a name, when the whole of it is one.
std::optional<std::string> whole_name(std::string_view text);
// The text after the first `marker` in `text`; none without it.
std::optional<std::string_view> after(std::string_view text, std::string_view marker);
// The quoted text that starts `text` ('...' or "..." by `quote`), bounded as a name is.
std::optional<std::string> quoted_at(std::string_view text, char quote);
// A name quoted before a sentence's tail: for `closing` ("\" is not supported ...", whose first
// character closes the quote), the text since the last `open` before the first `closing`, bounded
// as a name is, and the text after `closing`.
struct QuotedBefore {
  std::string_view quoted;
  std::string_view rest;
};
std::optional<QuotedBefore> quoted_before(std::string_view text, char open, std::string_view closing);
// Whether `text` holds `marker`.
bool says(std::string_view text, std::string_view marker);

// A refusal of `field` alone, none without a field.
std::optional<Refusal> field_refused(std::optional<std::string> field);

}  // namespace vantor::providers
