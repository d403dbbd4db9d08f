// AWS regions as parts of host names.
//
//   Result<std::string> host = aws::service_host("bedrock-runtime", region);
//   // "bedrock-runtime.us-east-1.amazonaws.com", or Error::Configuration
//
// A region must be a DNS label ("us-east-1", "eu-central-2"): anything with ".", "/", "@", ":",
// white space or non-ASCII text is refused before it can form a host, so a configured or
// environment value can never send a signed request (and its credentials) to another host.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vantor::aws {

Result<void> check_region(std::string_view region);

// "<service>.<region>.amazonaws.com" for a checked region.
Result<std::string> service_host(std::string_view service, std::string_view region);

}  // namespace vantor::aws
