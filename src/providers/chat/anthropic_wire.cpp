#include "providers/chat/anthropic_wire.hpp"

#include <algorithm>
#include <limits>

#include "json/json.hpp"
#include "providers/http_errors.hpp"

namespace vantor::anthropic_wire {
namespace {

std::uint32_t clamped(const json::Loose<std::uint64_t>& count) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(count.value.value_or(0), std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

Usage usage_of(const AnthropicUsage& usage) {
  return Usage{.input_tokens = clamped(usage.input_tokens),
               .output_tokens = clamped(usage.output_tokens),
               .cache_creation_input_tokens = clamped(usage.cache_creation_input_tokens),
               .cache_read_input_tokens = clamped(usage.cache_read_input_tokens)};
}

StopReason parse_stop_reason(std::string_view text) {
  if (text == "max_tokens" || text == "model_context_window_exceeded") return StopReason::MaxTokens;
  if (text == "tool_use") return StopReason::ToolUse;
  if (text == "stop_sequence") return StopReason::StopSequence;
  if (text == "refusal") return StopReason::ContentFilter;
  if (text == "pause_turn") return StopReason::PauseTurn;
  return StopReason::EndTurn;
}

Error error_from_service(const std::optional<std::string>& type, std::string message, const http::ResponseHead* head) {
  if (type) {
    if (*type == "not_found_error") return Error::model_not_found(std::move(message));
    if (*type == "rate_limit_error") {
      return Error::rate_limited(std::move(message), head ? providers::retry_after(head->headers()) : std::nullopt);
    }
    if (*type == "overloaded_error") {
      // Overload has its own status (529); without a server status, the standard one.
      return Error::server(head && head->status() >= 500 ? head->status() : 503, std::move(message));
    }
    if (*type == "authentication_error") return Error::authentication(std::move(message));
    if (*type == "invalid_request_error" || *type == "request_too_large") {
      return Error::invalid_request(std::move(message));
    }
    // Nothing a retry mends: the account's credit or billing must change first.
    if (*type == "billing_error") return Error::other("Anthropic billing error: " + message);
  }
  if (!head) return Error::stream(std::move(message));
  Error otherwise = Error::server(head->status(), message);
  return providers::error_from_status(*head, std::move(message), std::move(otherwise));
}

}  // namespace vantor::anthropic_wire

namespace vantor::json {
namespace {

using anthropic_wire::AnthropicContent;

// Reads past one block object and tells whether its one "type" is a string naming no kind this
// system has. A block without a tag, with two tags or with a tag that is not a string is not
// "unknown": the full read reports what is wrong with it.
bool is_block_of_unknown_kind(Parser& p) {
  constexpr auto& names = detail::UnionInfo<AnthropicContent>::spec.names;
  int tags = 0;
  bool unknown = false;
  detail::inside_object(p, [&] {
    bool first = true;
    std::string_view key;
    while (p.next_key(first, key)) {
      const bool is_tag = key == "type";
      p.object_colon();
      if (is_tag) ++tags;
      if (is_tag && p.peek_ws() == '"') {
        p.eat();
        const std::string_view name = p.parse_string();
        unknown = std::find(names.begin(), names.end(), name) == names.end();
      } else {
        p.skip_value_checked();
      }
    }
  });
  return tags == 1 && unknown;
}

}  // namespace

void Codec<anthropic_wire::AnthropicReplyBlock>::read(Parser& p, anthropic_wire::AnthropicReplyBlock& out) {
  if (p.peek_ws() == '{') {
    const std::size_t start = p.index();
    if (is_block_of_unknown_kind(p)) {
      out.content.reset();
      return;
    }
    p.seek(start);
  }
  read_into(p, out.content.emplace());
}

void Codec<anthropic_wire::AnthropicReplyBlock>::write(std::string& out, const anthropic_wire::AnthropicReplyBlock& block) {
  if (block.content) {
    write_into(out, *block.content);
  } else {
    out.append("null");
  }
}

}  // namespace vantor::json
