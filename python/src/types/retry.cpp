#include "types/retry.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace vantor::py {
namespace {

using Duration = RetryConfig::Duration;

// The largest delay accepted. Delays are held in nanoseconds, and the retry wrapper scales a
// capped delay by up to 1.25 for jitter before it sleeps, so the delay times 1.25 must still fit
// the signed 64-bit nanosecond count: about 85 000 days.
constexpr std::uint64_t kMaxDelayMs =
    static_cast<std::uint64_t>(std::numeric_limits<Duration::rep>::max() / 1'000'000 / 5 * 4);

// The shortest text that reads back as the same double, without exponent or forced fraction
// ("2", "1.5", "0.25"); inf, -inf and NaN as such.
std::string shortest_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[400];  // the fixed form of the smallest subnormal has about 330 characters
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) throw glue::Panic("cannot format a float");
  return std::string(buffer, end);
}

Duration delay_from_ms(const glue::Args& args, std::size_t index, std::uint64_t fallback) {
  const std::uint64_t ms = args.get_or<std::uint64_t>(index, fallback);
  if (ms > kMaxDelayMs) {
    glue::raise(PyExc_ValueError, std::string(args.name(index)) + " must be at most " + std::to_string(kMaxDelayMs) +
                                      " milliseconds, got " + std::to_string(ms));
  }
  return std::chrono::milliseconds(ms);
}

std::uint64_t whole_ms(Duration duration) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

RetryConfig make_retry_config(const glue::Args& args) {
  RetryConfig config;
  config.max_retries = args.get_or<std::uint32_t>(0, config.max_retries);
  config.initial_delay = delay_from_ms(args, 1, whole_ms(config.initial_delay));
  config.max_delay = delay_from_ms(args, 2, whole_ms(config.max_delay));
  config.backoff_multiplier = args.get_or<double>(3, config.backoff_multiplier);
  // A negative factor makes the delays alternate in sign and NaN leaves them undefined; neither
  // describes a back-off. (Infinity is defined: every retry waits the maximum delay.)
  if (!(config.backoff_multiplier >= 0.0)) {
    glue::raise(PyExc_ValueError,
                "backoff_multiplier must be zero or more, got " + shortest_decimal(config.backoff_multiplier));
  }
  config.jitter = args.get_or<bool>(4, config.jitter);
  return config;
}

RetryConfig retry_default() { return RetryConfig::production(); }
RetryConfig retry_production() { return RetryConfig::production(); }
RetryConfig retry_conservative() { return RetryConfig::conservative(); }
RetryConfig retry_none() { return RetryConfig::none(); }

std::uint32_t retry_max_retries(const RetryConfig& config) { return config.max_retries; }
std::uint64_t retry_initial_delay_ms(const RetryConfig& config) { return whole_ms(config.initial_delay); }
std::uint64_t retry_max_delay_ms(const RetryConfig& config) { return whole_ms(config.max_delay); }
double retry_backoff_multiplier(const RetryConfig& config) { return config.backoff_multiplier; }
bool retry_jitter(const RetryConfig& config) { return config.jitter; }

std::string retry_repr(const RetryConfig& config) {
  return "RetryConfig(max_retries=" + std::to_string(config.max_retries) +
         ", initial_delay_ms=" + std::to_string(whole_ms(config.initial_delay)) +
         ", max_delay_ms=" + std::to_string(whole_ms(config.max_delay)) +
         ", backoff_multiplier=" + shortest_decimal(config.backoff_multiplier) +
         ", jitter=" + (config.jitter ? "True" : "False") + ")";
}

constexpr glue::MethodDef kMethods[] = {
    glue::static_method<&retry_default>("default",
                                        "default()\n--\n\n"
                                        "Production-ready config with aggressive retry.\n\n"
                                        "10 retries with exponential backoff:\n"
                                        "1s → 2s → 4s → 8s → 16s → 32s → 64s → 128s → 256s → 300s (capped)\n\n"
                                        "Total max wait time: ~13 minutes across all retries.\n\n"
                                        "Returns:\n    RetryConfig: Production retry configuration"),
    glue::static_method<&retry_production>("production",
                                           "production()\n--\n\n"
                                           "Alias for default() - production-ready config.\n\n"
                                           "Returns:\n    RetryConfig: Production retry configuration"),
    glue::static_method<&retry_conservative>("conservative",
                                             "conservative()\n--\n\n"
                                             "Conservative config for latency-sensitive operations.\n\n"
                                             "3 retries: 1s → 2s → 4s (max 30s)\n\n"
                                             "Returns:\n    RetryConfig: Conservative retry configuration"),
    glue::static_method<&retry_none>("none",
                                     "none()\n--\n\n"
                                     "Disabled retry - operations fail immediately on first error.\n\n"
                                     "Use for testing or when retry is handled at a higher level.\n\n"
                                     "Returns:\n    RetryConfig: Disabled retry configuration (0 retries)"),
};

constexpr glue::PropertyDef kProperties[] = {
    glue::getter<&retry_max_retries>("max_retries", "Maximum number of retry attempts."),
    glue::getter<&retry_initial_delay_ms>("initial_delay_ms", "Initial delay before first retry in milliseconds."),
    glue::getter<&retry_max_delay_ms>("max_delay_ms", "Maximum delay between retries in milliseconds."),
    glue::getter<&retry_backoff_multiplier>("backoff_multiplier", "Multiplier for exponential backoff."),
    glue::getter<&retry_jitter>("jitter", "Whether random jitter is added to delays."),
};

constexpr glue::SlotDef kSlots[] = {glue::repr<&retry_repr>()};

}  // namespace

template <>
const glue::ClassSpec glue::Class<RetryConfig>::spec = {
    .name = "RetryConfig",
    .doc = "RetryConfig(max_retries=10, initial_delay_ms=1000, max_delay_ms=300000, backoff_multiplier=2.0, "
           "jitter=True)\n"
           "--\n"
           "\n"
           "Configuration for retry behavior on transient failures.\n"
           "\n"
           "```python\n"
           "# Production defaults (10 retries, exponential backoff up to 5 minutes)\n"
           "client = VantorClient.from_env()\n"
           "\n"
           "# Fewer retries for latency-sensitive work\n"
           "client = VantorClient.from_env(retry_config=RetryConfig.conservative())\n"
           "\n"
           "# No retry wrapper at all\n"
           "client = VantorClient.from_env(retry_config=False)\n"
           "\n"
           "# Custom\n"
           "config = RetryConfig(max_retries=5, initial_delay_ms=500, max_delay_ms=10000)\n"
           "client = VantorClient.from_env(retry_config=config)\n"
           "```",
    .constructor = glue::constructor<&make_retry_config>(),
    .methods = kMethods,
    .properties = kProperties,
    .slots = kSlots,
};

}  // namespace vantor::py
