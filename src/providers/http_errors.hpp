// What every provider family shares at its HTTP edge: the check of a configured base URL, the
// wait a reply asks for, and the status-based part of error mapping (used where a reply's body
// names nothing the provider's own table knows).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/result.hpp"
#include "http/http_client.hpp"

namespace vantor::providers {

// A configured endpoint must be an absolute http(s) URL with a host (no file:, no other scheme);
// the URL itself is never quoted, as it may carry credentials.
Result<void> check_base_url(const std::optional<std::string>& base_url);

// The wait a reply asks for: "retry-after-ms" (milliseconds), else "retry-after" as seconds or
// as an HTTP date (counted from `now`).
std::optional<Error::Duration> retry_after(const http::HttpHeaders& headers,
                                           std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// A rate-limit error carries the reply's Retry-After delay when it has one.
Error with_retry_after(Error error, const http::ResponseHead& head);

// 401 and 403 are Authentication, 429 is RateLimited (with Retry-After), 500 and above Server
// with the real status; any other status gives `otherwise`.
Error error_from_status(const http::ResponseHead& head, std::string message, Error otherwise);

}  // namespace vantor::providers
