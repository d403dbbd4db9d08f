// Base64 of RFC 4648.
//
//   std::string text = vantor::base64_encode(bytes);        // standard alphabet, "=" padding
//   std::string jwt_part = vantor::base64url_encode(bytes);  // URL-safe alphabet, no padding
//   Result<std::string> bytes = vantor::base64_decode(text);
//   if (!bytes) return Error::invalid_request("Invalid base64 image: " + bytes.error().message());
//
// Decoding is strict: standard alphabet only, padding required, no white space or line breaks,
// and the unused bits of the last symbol must be zero, so one byte string has exactly one
// accepted text. A failure is an InvalidRequest error whose message describes the fault
// ("Invalid padding", "Invalid symbol '-' at offset 12", ...), for the caller to put into its own
// message.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vantor {

std::string base64_encode(std::string_view bytes);
std::string base64url_encode(std::string_view bytes);

Result<std::string> base64_decode(std::string_view text);

}  // namespace vantor
