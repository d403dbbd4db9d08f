// The one error type of the core: every fallible operation returns a value or one Error.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

// What of a request a service refused, as the maker's error mapping reads it from the reply: the
// service's structure (OpenAI's `error.param` with `error.code`) where it names the field, else
// the maker's own words. A field refusal names the field by its wire name ("stop",
// "reasoning.effort", "thinking.type.disabled"), with the values the service says it takes
// instead (or the form to use instead) and the value it refused ("max"; empty: the field). A
// route refusal names what the route refuses of the request, "tools" (function tools with
// reasoning) or "model" (the model itself), with the routes that take it ("responses").
struct Refusal {
  enum class Kind : std::uint8_t { Field, Route };
  std::string field;
  std::vector<std::string> values;
  std::string value;
  Kind kind = Kind::Field;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// The order is the kind's number; the Python layer maps each kind to one exception class.
enum class ErrorKind : std::uint8_t {
  ProviderNotFound,
  Configuration,
  Authentication,
  RateLimited,
  InvalidRequest,
  ModelNotFound,
  ContentFiltered,
  ContextLengthExceeded,
  Network,
  Json,
  Stream,
  Timeout,
  Server,
  NotSupported,
  Other,
};

inline constexpr int kErrorKindCount = 15;

class Error {
 public:
  using Duration = std::chrono::nanoseconds;

  static Error provider_not_found(std::string message) { return {ErrorKind::ProviderNotFound, std::move(message)}; }
  static Error configuration(std::string message) { return {ErrorKind::Configuration, std::move(message)}; }
  static Error authentication(std::string message) { return {ErrorKind::Authentication, std::move(message)}; }
  static Error rate_limited(std::string message, std::optional<Duration> retry_after = std::nullopt) {
    Error e{ErrorKind::RateLimited, std::move(message)};
    e.retry_after_ = retry_after;
    return e;
  }
  static Error invalid_request(std::string message) { return {ErrorKind::InvalidRequest, std::move(message)}; }
  static Error model_not_found(std::string message) { return {ErrorKind::ModelNotFound, std::move(message)}; }
  static Error content_filtered(std::string message) { return {ErrorKind::ContentFiltered, std::move(message)}; }
  static Error context_length_exceeded(std::string message) {
    return {ErrorKind::ContextLengthExceeded, std::move(message)};
  }
  // The text of the HTTP client's own error (connection, TLS, time-out, body decoding).
  static Error network(std::string message) { return {ErrorKind::Network, std::move(message)}; }
  // The text of the JSON reader's or writer's error (names what was expected, line and column).
  static Error json(std::string message) { return {ErrorKind::Json, std::move(message)}; }
  static Error stream(std::string message) { return {ErrorKind::Stream, std::move(message)}; }
  static Error timeout() { return {ErrorKind::Timeout, {}}; }
  static Error server(std::uint16_t status, std::string message) {
    Error e{ErrorKind::Server, std::move(message)};
    e.status_ = status;
    return e;
  }
  static Error not_supported(std::string message) { return {ErrorKind::NotSupported, std::move(message)}; }
  static Error other(std::string message) { return {ErrorKind::Other, std::move(message)}; }

  ErrorKind kind() const noexcept { return kind_; }
  // The payload text: the message, or the wrapped library error's text for Network and Json.
  const std::string& message() const noexcept { return message_; }
  std::optional<Duration> retry_after() const noexcept { return retry_after_; }
  // The HTTP status of the reply the error was read from (always set for Server); absent for an
  // error that no reply carried (a refused setting, a cut transfer, an error event in a stream).
  std::optional<std::uint16_t> status() const noexcept { return status_; }
  // The same error, marked with the status of the reply it was read from; a status the error
  // already names (a Server error's own) is kept.
  Error with_status(std::uint16_t status) && {
    if (!status_) status_ = status;
    return std::move(*this);
  }

  // What the service refused of the request, where the maker's error mapping read one; none for
  // any other error.
  const std::optional<Refusal>& refusal() const noexcept { return refusal_; }
  Error with_refusal(std::optional<Refusal> refusal) && {
    refusal_ = std::move(refusal);
    return std::move(*this);
  }
  // Whether the call this error ends already spent its one correction round: a retry of the
  // call sends what the provider knows and corrects nothing more.
  bool correction_spent() const noexcept { return correction_spent_; }
  Error after_correction() && {
    correction_spent_ = true;
    return std::move(*this);
  }

  // The display text: the kind's format with the payload written in.
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  ErrorKind kind_;
  std::string message_;
  std::optional<Duration> retry_after_;
  std::optional<std::uint16_t> status_;
  std::optional<Refusal> refusal_;
  bool correction_spent_ = false;
};

// A duration in its debug form: "30s", "1.5s", "250ms", "0ns".
std::string format_duration(Error::Duration duration);

}  // namespace vantor
