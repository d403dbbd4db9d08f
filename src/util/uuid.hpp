// Random (version 4) UUIDs as text.
//
//   std::string id = vantor::random_uuid_v4();   // "1b4e28ba-2fa1-4d2e-8e7a-2c7f0a3c9d51"
//
// 36 characters, lower-case hex in the 8-4-4-4-12 layout of RFC 9562, 122 random bits from the
// operating system's cryptographic generator (through OpenSSL). Safe to call from any thread.
#pragma once

#include <string>

namespace vantor {

std::string random_uuid_v4();

}  // namespace vantor
