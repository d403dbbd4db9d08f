#include "types/thinking.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "types/quoted.hpp"

namespace vantor::py {
namespace {

// ---- ThinkingConfig -----------------------------------------------------------------------------

ThinkingConfig thinking_enabled(const glue::Args& args) {
  return ThinkingConfig::enabled(args.get<std::uint32_t>(0));
}

ThinkingConfig thinking_disabled() { return ThinkingConfig::disabled(); }

ThinkingConfig thinking_with_effort(const glue::Args& args) {
  return ThinkingConfig::with_effort(args.get<ThinkingEffort>(0));
}

ThinkingConfig thinking_with_effort_and_budget(const glue::Args& args) {
  ThinkingEffort effort = args.get<ThinkingEffort>(0);
  return ThinkingConfig::with_effort_and_budget(effort, args.get<std::uint32_t>(1));
}

ThinkingType thinking_type(const ThinkingConfig& config) { return config.thinking_type; }
std::optional<std::uint32_t> thinking_budget(const ThinkingConfig& config) { return config.budget_tokens; }
std::optional<ThinkingEffort> thinking_effort(const ThinkingConfig& config) { return config.effort; }
bool thinking_excluded(const ThinkingConfig& config) { return config.exclude_from_response; }
bool thinking_is_enabled(const ThinkingConfig& config) { return config.thinking_type == ThinkingType::Enabled; }

// Shown as the factory call that makes it; a budget stored beside an effort is not shown.
std::string thinking_repr(const ThinkingConfig& config) {
  if (config.thinking_type == ThinkingType::Disabled) return "ThinkingConfig.disabled()";
  if (config.effort) return "ThinkingConfig.with_effort(ThinkingEffort." + std::string(member_name(*config.effort)) + ")";
  return "ThinkingConfig.enabled(" + (config.budget_tokens ? std::to_string(*config.budget_tokens) : std::string()) +
         ")";
}

constexpr glue::MethodDef kThinkingMethods[] = {
    glue::static_method<&thinking_enabled>("enabled",
                                           "enabled(budget_tokens)\n--\n\n"
                                           "Enable extended thinking with a token budget.\n\n"
                                           "Args:\n    budget_tokens: Maximum tokens for thinking\n\n"
                                           "Returns:\n    ThinkingConfig: Enabled thinking configuration"),
    glue::static_method<&thinking_disabled>("disabled",
                                            "disabled()\n--\n\n"
                                            "Disable extended thinking/reasoning.\n\n"
                                            "This will disable reasoning for providers that support it:\n"
                                            "- OpenRouter: Sets reasoning.effort to \"none\"\n"
                                            "- DeepSeek: Sets enable_thinking to false\n"
                                            "- Anthropic: Omits the thinking block\n\n"
                                            "Returns:\n    ThinkingConfig: Disabled thinking configuration"),
    glue::static_method<&thinking_with_effort>(
        "with_effort",
        "with_effort(effort)\n--\n\n"
        "Create a thinking config with a specific effort level.\n\n"
        "Useful for providers like OpenRouter that support effort-based reasoning control.\n\n"
        "Args:\n    effort: The reasoning effort level (ThinkingEffort.Low, Medium, High, Max)\n\n"
        "Returns:\n    ThinkingConfig: Thinking configuration with effort level"),
    glue::static_method<&thinking_with_effort_and_budget>(
        "with_effort_and_budget",
        "with_effort_and_budget(effort, budget_tokens)\n--\n\n"
        "Create a thinking config with effort level and token budget.\n\n"
        "Args:\n    effort: The reasoning effort level\n"
        "    budget_tokens: Maximum tokens for reasoning\n\n"
        "Returns:\n    ThinkingConfig: Thinking configuration with effort and budget"),
};

constexpr glue::PropertyDef kThinkingProperties[] = {
    glue::getter<&thinking_type>("thinking_type", "The thinking type (enabled or disabled)."),
    glue::getter<&thinking_budget>("budget_tokens", "The token budget for thinking (if enabled)."),
    glue::getter<&thinking_effort>("effort", "The effort level for reasoning (if set)."),
    glue::getter<&thinking_excluded>("exclude_from_response", "Whether to exclude thinking from the response."),
    glue::getter<&thinking_is_enabled>("is_enabled", "Check if thinking is enabled."),
};

constexpr glue::SlotDef kThinkingSlots[] = {glue::repr<&thinking_repr>()};

// ---- CacheBreakpoint ----------------------------------------------------------------------------

CacheBreakpoint breakpoint_ephemeral() { return CacheBreakpoint::ephemeral(); }
CacheBreakpoint breakpoint_extended() { return CacheBreakpoint::extended(); }
CacheControl breakpoint_cache_control(const CacheBreakpoint& breakpoint) { return breakpoint.cache_control; }

std::string breakpoint_repr(const CacheBreakpoint& breakpoint) {
  return breakpoint.cache_control == CacheControl::Extended ? "CacheBreakpoint.extended()"
                                                            : "CacheBreakpoint.ephemeral()";
}

constexpr glue::MethodDef kBreakpointMethods[] = {
    glue::static_method<&breakpoint_ephemeral>("ephemeral",
                                               "ephemeral()\n--\n\n"
                                               "Create an ephemeral cache breakpoint (5-minute TTL)."),
    glue::static_method<&breakpoint_extended>("extended",
                                              "extended()\n--\n\n"
                                              "Create an extended cache breakpoint (1-hour TTL, Anthropic beta)."),
};

constexpr glue::PropertyDef kBreakpointProperties[] = {
    glue::getter<&breakpoint_cache_control>("cache_control", "The cache control type."),
};

constexpr glue::SlotDef kBreakpointSlots[] = {glue::repr<&breakpoint_repr>()};

// ---- StructuredOutput ---------------------------------------------------------------------------

StructuredOutput output_json_schema(const glue::Args& args) {
  std::string name = args.get<std::string>(0);
  return StructuredOutput::for_json_schema(std::move(name), args.get<glue::JsonDict>(1).value);
}

StructuredOutput output_json_object() { return StructuredOutput::json_object(); }
StructuredOutput output_text() { return StructuredOutput::text(); }

// The schema itself is never shown, only its name.
std::string output_repr(const StructuredOutput& output) {
  switch (output.format_type) {
    case StructuredOutput::Type::Text: return "StructuredOutput.text()";
    case StructuredOutput::Type::JsonObject: return "StructuredOutput.json_object()";
    case StructuredOutput::Type::JsonSchema: break;
  }
  if (!output.json_schema) return "StructuredOutput.json_schema(...)";
  return "StructuredOutput.json_schema(" + quoted_text(output.json_schema->name) + ", ...)";
}

constexpr glue::MethodDef kOutputMethods[] = {
    glue::static_method<&output_json_schema>("json_schema",
                                             "json_schema(name, schema)\n--\n\n"
                                             "Create a JSON schema structured output.\n\n"
                                             "Args:\n    name: Name of the schema\n"
                                             "    schema: JSON schema as a dictionary\n\n"
                                             "Returns:\n    StructuredOutput: JSON schema configuration"),
    glue::static_method<&output_json_object>("json_object",
                                             "json_object()\n--\n\n"
                                             "Create a JSON object structured output (no specific schema).\n\n"
                                             "Returns:\n    StructuredOutput: JSON object configuration"),
    glue::static_method<&output_text>("text",
                                      "text()\n--\n\n"
                                      "Create a text structured output.\n\n"
                                      "Returns:\n    StructuredOutput: Text configuration"),
};

constexpr glue::SlotDef kOutputSlots[] = {glue::repr<&output_repr>()};

}  // namespace

template <>
const glue::ClassSpec glue::Class<ThinkingConfig>::spec = {
    .name = "ThinkingConfig",
    .doc = "Configuration for extended thinking mode.",
    .methods = kThinkingMethods,
    .properties = kThinkingProperties,
    .slots = kThinkingSlots,
};

template <>
const glue::ClassSpec glue::Class<CacheBreakpoint>::spec = {
    .name = "CacheBreakpoint",
    .doc = "Cache breakpoint configuration for prompt caching.",
    .methods = kBreakpointMethods,
    .properties = kBreakpointProperties,
    .slots = kBreakpointSlots,
};

template <>
const glue::ClassSpec glue::Class<StructuredOutput>::spec = {
    .name = "StructuredOutput",
    .doc = "Configuration for structured output format.",
    .methods = kOutputMethods,
    .slots = kOutputSlots,
};

}  // namespace vantor::py
