// The records of the batch operations: requests submitted together, the job that tracks them
// and the per-request results.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/enum_names.hpp"
#include "core/request.hpp"
#include "core/response.hpp"

namespace vantor {

struct BatchRequest {
  std::string custom_id;  // chosen by the caller to match results to requests
  CompletionRequest request;

  friend bool operator==(const BatchRequest&, const BatchRequest&) = default;
};

enum class BatchStatus : std::uint8_t { Validating, InProgress, Finalizing, Completed, Failed, Expired, Cancelled };

template <>
struct EnumNames<BatchStatus> {
  static constexpr std::array<EnumEntry, 7> entries{{
      {"Validating", "validating"},
      {"InProgress", "in_progress"},
      {"Finalizing", "finalizing"},
      {"Completed", "completed"},
      {"Failed", "failed"},
      {"Expired", "expired"},
      {"Cancelled", "cancelled"},
  }};
};

constexpr bool is_processing(BatchStatus status) noexcept {
  return status == BatchStatus::Validating || status == BatchStatus::InProgress || status == BatchStatus::Finalizing;
}
constexpr bool is_done(BatchStatus status) noexcept { return !is_processing(status); }
constexpr bool is_success(BatchStatus status) noexcept { return status == BatchStatus::Completed; }

struct BatchRequestCounts {
  std::uint32_t total = 0;
  std::uint32_t succeeded = 0;
  std::uint32_t failed = 0;
  std::uint32_t pending = 0;

  friend bool operator==(const BatchRequestCounts&, const BatchRequestCounts&) = default;
};

struct BatchJob {
  std::string id;
  BatchStatus status = BatchStatus::Validating;
  // ISO 8601 time stamps, kept as the service wrote them.
  std::optional<std::string> created_at;
  std::optional<std::string> started_at;
  std::optional<std::string> ended_at;
  std::optional<std::string> expires_at;
  BatchRequestCounts request_counts;
  std::optional<std::string> error;

  friend bool operator==(const BatchJob&, const BatchJob&) = default;
};

struct BatchError {
  std::string error_type;
  std::string message;

  friend bool operator==(const BatchError&, const BatchError&) = default;
};

// `response` and `error` are independent of each other.
struct BatchResult {
  std::string custom_id;
  std::optional<CompletionResponse> response;
  std::optional<BatchError> error;

  bool is_success() const noexcept { return response.has_value(); }
  bool is_error() const noexcept { return error.has_value(); }

  friend bool operator==(const BatchResult&, const BatchResult&) = default;
};

}  // namespace vantor
