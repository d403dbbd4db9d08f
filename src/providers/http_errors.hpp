// What every provider family shares at its HTTP edge: the status-based part of error mapping
// (used where a reply's body names nothing the provider's own table knows).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/result.hpp"
#include "http/http_client.hpp"
#include "http/retry_after.hpp"
#include "http/web_url.hpp"

namespace vantor::providers {

// The base-URL check and the reply's wait live with the HTTP layer; providers name them here.
using http::check_base_url;
using http::retry_after;

// The service's id of the request that a reply answers, from the header its service names it in
// (x-request-id, request-id, x-amzn-requestid, apim-request-id); none when the reply has none.
std::optional<std::string_view> request_id(const http::ResponseHead& head);

// A rate-limit error carries the reply's Retry-After delay when it has one.
Error with_retry_after(Error error, const http::ResponseHead& head);

// What a client-error status says on its own: 400, 413 (too large, often from a proxy) and 422
// InvalidRequest, 401 and 403 Authentication, 404 ModelNotFound, 429 RateLimited; none for any
// other status.
std::optional<Error> error_of_client_status(std::uint16_t status, std::string message);

// 401 and 403 are Authentication, 429 is RateLimited (with Retry-After), 413 InvalidRequest (the
// request is too large: no retry mends it), 500 and above Server with the real status; any other
// status gives `otherwise`.
Error error_from_status(const http::ResponseHead& head, std::string message, Error otherwise);

// For a service whose error replies carry no error record it reads: the status alone decides, and
// the body is quoted as it came. 401 and 403 Authentication, 429 RateLimited (with Retry-After),
// 413 InvalidRequest, 500 and above Server with the real status, any other status Other; `service`
// names the service.
Error error_from_status_and_body(std::string_view service, const http::ResponseHead& head, std::string_view body);

}  // namespace vantor::providers
