// Provider registrations shared by the three ways a client comes into being (a `providers`
// dictionary, the environment, ClientBuilder), so that each provider's registration is written
// once and adding one is one table entry.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "client/builder.hpp"
#include "core/result.hpp"

namespace vantor::py {

// A registration with an API key, as the core builder's `with_<provider>(api_key)` operations.
using KeyRegistration = Result<ClientBuilder> (*)(ClientBuilder builder, std::string api_key);
// A registration from the provider's environment variables, which never fails.
using EnvRegistration = ClientBuilder (*)(ClientBuilder builder);

namespace detail {
template <Result<ClientBuilder> (ClientBuilder::*With)(std::string) &&>
Result<ClientBuilder> call_key_operation(ClientBuilder builder, std::string api_key) {
  return (std::move(builder).*With)(std::move(api_key));
}
template <ClientBuilder (ClientBuilder::*With)() &&>
ClientBuilder call_env_operation(ClientBuilder builder) {
  return (std::move(builder).*With)();
}
}  // namespace detail

// The core builder's own operations as registrations:
//   key_operation<&ClientBuilder::with_openai>, env_operation<&ClientBuilder::with_openai_from_env>
template <Result<ClientBuilder> (ClientBuilder::*With)(std::string) &&>
inline constexpr KeyRegistration key_operation = &detail::call_key_operation<With>;
template <ClientBuilder (ClientBuilder::*With)() &&>
inline constexpr EnvRegistration env_operation = &detail::call_env_operation<With>;

// What a registration of a provider that this build does not contain answers: a configuration
// error "<name> is not available in this build".
Error provider_unavailable(std::string_view name);

// The environment registrations of VantorClient.from_env, in their fixed order: the first one
// that registers a provider sets the default provider name. A null entry is a provider this build
// does not contain, skipped as a provider without its variables is.
struct EnvRegistrationEntry {
  std::string_view registry_name;
  EnvRegistration registration;
};
std::span<const EnvRegistrationEntry> environment_registrations();

// Runs every environment registration in order.
ClientBuilder register_all_from_env(ClientBuilder builder);

}  // namespace vantor::py
