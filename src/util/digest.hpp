// Hashes and message authentication codes (through OpenSSL), as raw bytes or lower-case hex.
//
//   std::string key = vantor::hmac_sha256(secret, date);           // 32 raw bytes
//   std::string body_hash = vantor::to_hex(vantor::sha256(body));  // 64 hex digits
#pragma once

#include <string>
#include <string_view>

namespace vantor {

std::string sha256(std::string_view bytes);
std::string sha1(std::string_view bytes);
std::string hmac_sha256(std::string_view key, std::string_view bytes);

// Lower-case hexadecimal, two digits per byte.
std::string to_hex(std::string_view bytes);

}  // namespace vantor
