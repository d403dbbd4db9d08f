// The wait a reply asks for before the request is sent again.
//
//   std::optional<Error::Duration> wait = http::retry_after(reply.headers());
#pragma once

#include <chrono>
#include <optional>

#include "core/error.hpp"
#include "http/headers.hpp"

namespace vantor::http {

// "retry-after-ms" (milliseconds), else "retry-after" as seconds or as an HTTP date (counted
// from `now`); a wait that is negative or not a number is none, a far-off one is capped.
std::optional<Error::Duration> retry_after(const HttpHeaders& headers,
                                           std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
std::optional<Error::Duration> retry_after(const ReceivedHeaders& headers,
                                           std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vantor::http
