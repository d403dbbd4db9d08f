// How a provider constructor turns its settings into the default headers of its HTTP client,
// and the errors it reports. A constructor typically:
//   http::HttpHeaders headers;
//   if (config.api_key) if (auto r = add_api_key_header(headers, "Authorization", "Bearer " + *config.api_key); !r) ...
//   headers.set("Content-Type", "application/json");
//   if (auto r = apply_custom_headers(headers, config.custom_headers); !r) ...   (when it honours them)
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

// The most common set: "Authorization" = "Bearer <key>" when a key is present, then
// "Content-Type" = "application/json", then the custom headers when `honour_custom_headers`.
Result<http::HttpHeaders> bearer_json_headers(const ProviderConfig& config, bool honour_custom_headers);

}  // namespace vantor
