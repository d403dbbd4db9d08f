// The one way a provider's settings become its engine's options: the base URL checked, the API
// key in the header the service reads, the service's own fixed headers, the caller's custom
// headers where the provider honours them, the timeout, the error table, and the refusal of
// every call made without a key.
//
//   Result<providers::Engine::Options> options = providers::engine_options(
//       config, {.key_header = "x-api-key", .key_prefix = "", .fixed = {{"anthropic-version", v}}}, &map_error);
//   Result<providers::Engine> engine = providers::Engine::create(std::move(*options));
//
// or in one step, for a provider that adds nothing to the options (no authoriser):
//
//   Result<providers::Engine> engine = providers::make_engine(config, {.honour_custom_headers = true}, &map_error);
#pragma once

#include <string_view>

#include "http/headers.hpp"
#include "interfaces/provider_config.hpp"
#include "providers/engine.hpp"

namespace vantor::providers {

struct HeaderPolicy {
  // Where the key goes, written after `key_prefix`; empty: the key is not sent as it is (it is
  // exchanged for a token, or signs requests).
  std::string_view key_header = "Authorization";
  std::string_view key_prefix = "Bearer ";
  // Sent with every request, after the key header.
  http::HttpHeaders fixed{{"Content-Type", "application/json"}};
  bool honour_custom_headers = false;
  // Every call is refused (nothing sent) while the settings hold no key.
  bool key_required = true;
};

// Configuration errors: a base URL that is not http(s), a key or custom header that may not be
// sent ("Invalid API key format", "Invalid header name: ...").
Result<Engine::Options> engine_options(const ProviderConfig& config, const HeaderPolicy& policy, ErrorMapper map_error);

// Engine::create() over engine_options().
Result<Engine> make_engine(const ProviderConfig& config, const HeaderPolicy& policy, ErrorMapper map_error);

}  // namespace vantor::providers
