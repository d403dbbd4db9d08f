// Reading configuration from environment variables through a lookup that callers can replace,
// so that tests and embedders never need to touch the process environment (which the library
// only ever reads).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantor {

// The value of a variable, or none when it is unset or does not hold valid UTF-8.
// An empty value is a set variable.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Looks variables up in the process environment.
EnvLookup process_env();

}  // namespace vantor
