// Checking text that becomes part of a host name.
//
//   if (!vantor::is_dns_label(region)) return Error::configuration("Invalid region: " + region);
//   std::string host = "bedrock-runtime." + region + ".amazonaws.com";
//
// A DNS label (RFC 1123 host-name rules): 1 to 63 characters, ASCII letters, digits and "-",
// not beginning or ending with "-". Regions ("us-east-1"), locations ("us-central1"), account and
// resource names pass; anything with ".", "/", "@", ":", spaces or non-ASCII does not, so such a
// value can never redirect a request to another host.
#pragma once

#include <string_view>

namespace vantor {

bool is_dns_label(std::string_view text) noexcept;

}  // namespace vantor
