// The common settings of an HTTP provider. The builder makes one (defaults plus a key, or a key
// from one environment variable) and moves it into a provider constructor, which turns it into
// default headers and an HTTP client and keeps it unchanged for the provider's life.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vantor {

inline constexpr std::chrono::seconds kDefaultRequestTimeout{120};

struct ProviderConfig {
  // Sent by each provider in its own authentication header; none: no such header.
  std::optional<std::string> api_key;
  // Endpoint override; whether it is a prefix or a whole URL is each provider's rule.
  std::optional<std::string> base_url;
  // Read only by the OpenAI provider ("OpenAI-Organization").
  std::optional<std::string> organization;
  std::chrono::nanoseconds timeout = kDefaultRequestTimeout;
  // Extra headers for every request, by the constructors that honour them. No defined order.
  std::unordered_map<std::string, std::string> custom_headers;
  // Who is calling and where its key comes from, for the error of a call made without the key
  // ("google: API key is required; set GOOGLE_API_KEY or GEMINI_API_KEY"); empty: unnamed. Static
  // texts.
  std::string_view provider_name;
  std::span<const std::string_view> api_key_variables;

  static ProviderConfig defaults() { return {}; }
  // The defaults with `api_key` from the named variable: unset or not valid UTF-8 leaves it
  // none; set but empty gives an empty key. Never fails; the environment is only read.
  static ProviderConfig from_env(std::string_view variable);
};

// The value of an environment variable as text: none when unset or not valid UTF-8.
std::optional<std::string> read_env_text(std::string_view variable);

}  // namespace vantor
