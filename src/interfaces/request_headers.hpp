// The checks by which settings become the default headers of a provider's HTTP client, and the
// errors they report; providers::engine_options() applies them (the key header, then the
// caller's custom headers).
// The value rule (no control byte other than tab) and the name rule (an HTTP token) are the
// HTTP layer's http::is_valid_header_value and http::is_valid_header_name.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.hpp"
#include "http/headers.hpp"
#include "interfaces/provider_config.hpp"

namespace vantor {

// The authentication header; a value that breaks the value rule fails with Configuration
// "Invalid API key format".
Result<void> add_api_key_header(http::HttpHeaders& headers, std::string name, std::string value);

// A fixed header whose value comes from settings; a value that breaks the value rule fails with
// Configuration `error_message` (e.g. "Invalid organization ID").
Result<void> add_checked_header(http::HttpHeaders& headers, std::string name, std::string value,
                                std::string_view error_message);

// Every custom header, in the map's iteration order: the name must be an HTTP token
// (Configuration "Invalid header name: <name as written>") and is folded to lower case; the
// value must pass the value rule (Configuration "Invalid header value for <name>", never the
// value itself); it replaces any header of that name, the authentication header included.
Result<void> apply_custom_headers(http::HttpHeaders& headers,
                                  const std::unordered_map<std::string, std::string>& custom_headers);

}  // namespace vantor
