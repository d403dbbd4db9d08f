#include "providers/http_errors.hpp"

#include <cstdint>

namespace vantor::providers {

std::optional<std::string_view> request_id(const http::ResponseHead& head) {
  static constexpr std::string_view kNames[] = {"x-request-id", "request-id", "x-amzn-requestid", "apim-request-id"};
  for (std::string_view name : kNames) {
    if (std::optional<std::string_view> id = head.headers().get(name); id && !id->empty()) return id;
  }
  return std::nullopt;
}

Error with_retry_after(Error error, const http::ResponseHead& head) {
  if (error.kind() != ErrorKind::RateLimited || error.retry_after()) return error;
  if (auto wait = retry_after(head.headers())) return Error::rate_limited(error.message(), wait);
  return error;
}

std::optional<Error> error_of_client_status(std::uint16_t status, std::string message) {
  switch (status) {
    case 400:
    case 413:
    case 422: return Error::invalid_request(std::move(message));
    case 401:
    case 403: return Error::authentication(std::move(message));
    case 404: return Error::model_not_found(std::move(message));
    case 429: return Error::rate_limited(std::move(message));
    default: return std::nullopt;
  }
}

Error error_from_status(const http::ResponseHead& head, std::string message, Error otherwise) {
  const std::uint16_t status = head.status();
  if (status == 401 || status == 403) return Error::authentication(std::move(message));
  if (status == 429) return Error::rate_limited(std::move(message), retry_after(head.headers()));
  if (status == 413) return Error::invalid_request(std::move(message));
  if (status >= 500) return Error::server(status, std::move(message));
  return otherwise;
}

Error error_from_status_and_body(std::string_view service, const http::ResponseHead& head, std::string_view body) {
  const std::uint16_t status = head.status();
  const std::string name(service);
  if (status == 401 || status == 403) return Error::authentication(name + " authentication failed: " + std::string(body));
  if (status == 429) return with_retry_after(Error::rate_limited(name + " rate limited"), head);
  if (status >= 500) return Error::server(status, std::string(body));
  std::string message = name + " error (" + http::status_display(status) + "): " + std::string(body);
  if (status == 413) return Error::invalid_request(std::move(message));
  return Error::other(std::move(message));
}

}  // namespace vantor::providers
