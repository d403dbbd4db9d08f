// Percent-encoding for building URLs from text that callers or models supply.
//
//   url += "/models/" + vantor::percent_encode_path_segment(model) + ":generateContent";
//   url += "?api-version=" + vantor::percent_encode_query_value(version);
//   body = vantor::form_urlencode({{"grant_type", kJwtBearer}, {"assertion", jwt}});
//
// Only the unreserved characters of RFC 3986 (A-Z a-z 0-9 - . _ ~) are kept; every other byte
// becomes %XX (upper-case hex), so "/", "?", "#", "&", "=" and "%" in a value can never change
// the URL's structure. A path segment that is exactly "." or ".." is written as %2E / %2E%2E so
// that it cannot climb the path either.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace vantor {

std::string percent_encode_path_segment(std::string_view segment);
std::string percent_encode_query_value(std::string_view value);

// The application/x-www-form-urlencoded serialization (as browsers and HTML forms write it):
// A-Z a-z 0-9 * - . _ kept, space as "+", every other byte as %XX; pairs joined with "&".
std::string form_urlencode_component(std::string_view text);
std::string form_urlencode(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

}  // namespace vantor
