/*
 * Binds CompletionRequest itself to a Python class, with no wrapper record between them. The
 * constructor converts its arguments and then fills a request; after that a request changes only
 * by copying, since the properties have no setters and the builders return a new object. A builder
 * converts its argument, applies the core builder of the same name to a copy of the receiver and
 * moves that copy out. The tables at the end tie these functions to their Python names and doc
 * texts, and the ClassSpec gathers the tables.
 */
#include "types/request.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/quoted.hpp"

namespace vantor::py {
namespace {

// Converts all ten arguments into locals before a request exists, so a failing conversion leaves
// nothing half built. The indexes 0 to 9 must match the order of the signature in the class's doc
// text; inserting a parameter shifts the ones after it.
CompletionRequest make_request(const glue::Args& args) {
  // Converted in signature order, so the first bad argument is the one reported.
  std::string model = args.get<std::string>(0);
  // The list is converted whole into the request's own vector, so later changes to the Python list
  // do not reach the request.
  std::vector<Message> messages = args.get<std::vector<Message>>(1);
  // An empty optional means "not given" and stays distinct from an empty text, which is a system
  // prompt that was set.
  std::optional<std::string> system = args.get_optional<std::string>(2);
  std::optional<std::uint32_t> max_tokens = args.get_optional<std::uint32_t>(3);
  // Temperature and top_p go through the finite conversion because JSON numbers have no form for
  // NaN or infinity. They are held in 32 bits, so 0.7 is stored as about 0.69999999. The ranges
  // named in the doc texts are not checked here.
  std::optional<float> temperature = args.get_optional_finite<float>(4);
  std::optional<float> top_p = args.get_optional_finite<float>(5);
  std::optional<std::vector<ToolDefinition>> tools = args.get_optional<std::vector<ToolDefinition>>(6);
  std::optional<std::vector<std::string>> stop_sequences = args.get_optional<std::vector<std::string>>(7);
  // The one optional argument with a plain default: leaving it out is the same as passing False.
  bool stream = args.get_or<bool>(8, false);
  std::optional<std::uint32_t> thinking_budget = args.get_optional<std::uint32_t>(9);

  // Model and messages are moved, not copied, so both locals are spent after this line.
  CompletionRequest request(std::move(model), std::move(messages));
  // These four fields are assigned directly, present or not, since an empty optional is their way
  // of saying "not set".
  request.system = std::move(system);
  request.max_tokens = max_tokens;
  request.temperature = temperature;
  request.top_p = top_p;
  // The remaining settings go through the core builders, which change the request in place, so the
  // returned reference can be ignored. The test is for presence: an empty list still reaches the
  // builder, while a missing one leaves the core's default.
  if (tools) request.with_tools(std::move(*tools));
  if (stop_sequences) request.with_stop_sequences(std::move(*stop_sequences));
  // A false value makes no call, so the flag stays as the core constructor left it.
  if (stream) request.with_streaming();
  // Presence counts here too: a budget of 0 is passed to with_thinking and does not mean "no
  // thinking". The minimum of 1024 named in the doc text of with_thinking is not checked at this
  // point.
  if (thinking_budget) request.with_thinking(*thinking_budget);
  return request;
}

// ---- builders: the argument is converted first, then the receiver copied once and changed -----
// (the core builders return the changed copy by reference; it is moved out.)

CompletionRequest with_system(const CompletionRequest& self, const glue::Args& args) {
  std::string system = args.get<std::string>(0);
  // The temporary copy lives until the end of the full expression, so the reference the builder
  // returns is still valid when the result is made from it. std::move turns that step into a move;
  // without it the whole conversation would be copied a second time. The return type must stay a
  // value, because a reference would dangle.
  return std::move(CompletionRequest(self).with_system(std::move(system)));
}

CompletionRequest with_max_tokens(const CompletionRequest& self, const glue::Args& args) {
  // With the conversion written inside the call, the copy of the receiver is made before the
  // argument is read. A bad argument then discards that copy, and self is untouched either way.
  return std::move(CompletionRequest(self).with_max_tokens(args.get<std::uint32_t>(0)));
}

CompletionRequest with_temperature(const CompletionRequest& self, const glue::Args& args) {
  // Uses the same finite conversion as the constructor, so a value is accepted or refused alike on
  // both paths. The range of 0.0 to 2.0 from the doc text is not enforced here: 3.0 is finite and
  // goes on to the core builder.
  return std::move(CompletionRequest(self).with_temperature(args.get_finite<float>(0)));
}

CompletionRequest with_top_p(const CompletionRequest& self, const glue::Args& args) {
  // Finite like the temperature, with the range again left unchecked here. The class has no top_p
  // property, so Python cannot read the value back from the request.
  return std::move(CompletionRequest(self).with_top_p(args.get_finite<float>(0)));
}

CompletionRequest with_tools(const CompletionRequest& self, const glue::Args& args) {
  // The list is converted before the receiver is copied, so one bad tool definition ends the call
  // without the cost of copying the conversation.
  auto tools = args.get<std::vector<ToolDefinition>>(0);
  return std::move(CompletionRequest(self).with_tools(std::move(tools)));
}

CompletionRequest with_stop_sequences(const CompletionRequest& self, const glue::Args& args) {
  // Converted ahead of the copy for the same reason as the tools, then moved, so the texts are not
  // duplicated on their way into the new request.
  auto stop_sequences = args.get<std::vector<std::string>>(0);
  return std::move(CompletionRequest(self).with_stop_sequences(std::move(stop_sequences)));
}

// No builder here switches streaming off again; a request without it has to come from one that
// never had it.
CompletionRequest with_streaming(const CompletionRequest& self) { return std::move(CompletionRequest(self).with_streaming()); }

CompletionRequest with_thinking(const CompletionRequest& self, const glue::Args& args) {
  // The budget is a 32-bit unsigned count, passed on as given; this path and the constructor's
  // thinking_budget argument end in the same core builder.
  return std::move(CompletionRequest(self).with_thinking(args.get<std::uint32_t>(0)));
}

CompletionRequest with_thinking_config(const CompletionRequest& self, const glue::Args& args) {
  // Takes a complete configuration instead of a single number, for settings that a budget alone
  // cannot express.
  return std::move(CompletionRequest(self).with_thinking_config(args.get<ThinkingConfig>(0)));
}

// Goes through the core builder instead of clearing a field, so what "disabled" means is decided
// in one place.
CompletionRequest without_thinking(const CompletionRequest& self) { return std::move(CompletionRequest(self).without_thinking()); }

CompletionRequest with_thinking_effort(const CompletionRequest& self, const glue::Args& args) {
  // The level arrives as a ThinkingEffort member, so no text has to be parsed or checked here.
  return std::move(CompletionRequest(self).with_thinking_effort(args.get<ThinkingEffort>(0)));
}

CompletionRequest with_json_schema(const CompletionRequest& self, const glue::Args& args) {
  // The name is converted before the schema, so when both are bad the name is the one reported.
  std::string name = args.get<std::string>(0);
  // JsonDict selects the conversion for a Python dictionary, and its value member holds the JSON
  // built from it. The request keeps that JSON, so editing the dictionary later has no effect on
  // it.
  JsonValue schema = args.get<glue::JsonDict>(1).value;
  return std::move(CompletionRequest(self).with_json_schema(std::move(name), std::move(schema)));
}

CompletionRequest with_response_format(const CompletionRequest& self, const glue::Args& args) {
  // The general form of the two builders beside it, for a StructuredOutput that the caller has
  // already made.
  return std::move(CompletionRequest(self).with_response_format(args.get<StructuredOutput>(0)));
}

CompletionRequest with_json_output(const CompletionRequest& self) { return std::move(CompletionRequest(self).with_json_output()); }

CompletionRequest with_prediction(const CompletionRequest& self, const glue::Args& args) {
  // The local is called predicted, but Python callers know the parameter as predicted_content, the
  // name in the doc text.
  std::string predicted = args.get<std::string>(0);
  return std::move(CompletionRequest(self).with_prediction(std::move(predicted)));
}

// Takes no Args parameter, like the other switches: glue::method accepts builders with and without
// one.
CompletionRequest with_system_caching(const CompletionRequest& self) {
  return std::move(CompletionRequest(self).with_system_caching());
}

// Separate from with_system_caching because the two ask the core for different lifetimes; the doc
// texts call them ephemeral and 1-hour.
CompletionRequest with_system_caching_extended(const CompletionRequest& self) {
  return std::move(CompletionRequest(self).with_system_caching_extended());
}

CompletionRequest with_extended_output(const CompletionRequest& self) {
  return std::move(CompletionRequest(self).with_extended_output());
}

CompletionRequest with_interleaved_thinking(const CompletionRequest& self) {
  return std::move(CompletionRequest(self).with_interleaved_thinking());
}

CompletionRequest with_extra(const CompletionRequest& self, const glue::Args& args) {
  // The options are one JSON value that replaces the earlier ones, so two calls in a chain do not
  // merge: after {"a": 1} and then {"b": 2}, only b is left.
  JsonValue extra = args.get<glue::JsonDict>(0).value;
  return std::move(CompletionRequest(self).with_extra(std::move(extra)));
}

// ---- getters and queries ------------------------------------------------------------------------

std::string_view request_model(const CompletionRequest& request) { return request.model; }
// Returned by reference so that the conversation is not copied before the Python objects are made.
// The reference must not outlive the request.
const std::vector<Message>& request_messages(const CompletionRequest& request) { return request.messages; }
// A reference to the whole optional lets the conversion tell an unset prompt from an empty one
// without copying the text.
const std::optional<std::string>& request_system(const CompletionRequest& request) { return request.system; }
std::optional<std::uint32_t> request_max_tokens(const CompletionRequest& request) { return request.max_tokens; }
std::optional<float> request_temperature(const CompletionRequest& request) { return request.temperature; }
bool request_stream(const CompletionRequest& request) { return request.stream; }

// These three ask the core request on each call and keep no state here. They are bound as methods,
// not properties, so Python needs the parentheses: without them the expression is a method object,
// which is true in any condition.
bool request_has_caching(const CompletionRequest& request) { return request.has_caching(); }
bool request_has_thinking(const CompletionRequest& request) { return request.has_thinking(); }
bool request_has_structured_output(const CompletionRequest& request) { return request.has_structured_output(); }

// The model and the size of the conversation; nothing of its content.
std::string request_repr(const CompletionRequest& request) {
  // One message gives CompletionRequest(model="openai/gpt-4o", messages=[...1], stream=false),
  // with the flag in lower case, not as Python writes it. quoted_text escapes quotes and control
  // characters in the model, and it needs the interpreter lock for non-ASCII ones.
  return "CompletionRequest(model=" + quoted_text(request.model) + ", messages=[..." +
         std::to_string(request.messages.size()) + "], stream=" + (request.stream ? "true" : "false") + ")";
}

// Each entry pairs a function above, fixed at compile time as a template argument, with its Python
// name and doc text. The parameter names in a signature are plain text that the compiler does not
// compare with the function, so a changed parameter must be changed in both places.
constexpr glue::MethodDef kMethods[] = {
    glue::method<&with_system>("with_system",
                               "with_system($self, system)\n--\n\n"
                               "Builder method: Set the system prompt.\n\n"
                               "Args:\n    system: The system prompt text\n\n"
                               "Returns:\n    CompletionRequest: A new request with the system prompt set"),
    glue::method<&with_max_tokens>("with_max_tokens",
                                   "with_max_tokens($self, max_tokens)\n--\n\n"
                                   "Builder method: Set max tokens.\n\n"
                                   "Args:\n    max_tokens: Maximum number of tokens to generate\n\n"
                                   "Returns:\n    CompletionRequest: A new request with max tokens set"),
    glue::method<&with_temperature>("with_temperature",
                                    "with_temperature($self, temperature)\n--\n\n"
                                    "Builder method: Set temperature.\n\n"
                                    "Args:\n    temperature: Sampling temperature (0.0 to 2.0)\n\n"
                                    "Returns:\n    CompletionRequest: A new request with the temperature set"),
    glue::method<&with_top_p>("with_top_p",
                              "with_top_p($self, top_p)\n--\n\n"
                              "Builder method: Set top_p (nucleus sampling).\n\n"
                              "Args:\n    top_p: Nucleus sampling parameter (0.0 to 1.0)\n\n"
                              "Returns:\n    CompletionRequest: A new request with top_p set"),
    glue::method<&with_tools>("with_tools",
                              "with_tools($self, tools)\n--\n\n"
                              "Builder method: Set tools.\n\n"
                              "Args:\n    tools: List of tool definitions the model may call\n\n"
                              "Returns:\n    CompletionRequest: A new request with the tools set"),
    glue::method<&with_stop_sequences>("with_stop_sequences",
                                       "with_stop_sequences($self, stop_sequences)\n--\n\n"
                                       "Builder method: Set stop sequences.\n\n"
                                       "Args:\n    stop_sequences: List of texts that end the generation\n\n"
                                       "Returns:\n    CompletionRequest: A new request with the stop sequences set"),
    glue::method<&with_streaming>("with_streaming",
                                  "with_streaming($self)\n--\n\n"
                                  "Builder method: Enable streaming.\n\n"
                                  "Returns:\n    CompletionRequest: A new request with streaming enabled"),
    glue::method<&with_thinking>("with_thinking",
                                 "with_thinking($self, budget_tokens)\n--\n\n"
                                 "Builder method: Enable extended thinking with token budget.\n\n"
                                 "Args:\n    budget_tokens: Maximum tokens for thinking (at least 1024)\n\n"
                                 "Returns:\n    CompletionRequest: A new request with thinking enabled"),
    glue::method<&with_thinking_config>("with_thinking_config",
                                        "with_thinking_config($self, config)\n--\n\n"
                                        "Builder method: Set thinking configuration.\n\n"
                                        "Args:\n    config: A ThinkingConfig\n\n"
                                        "Returns:\n    CompletionRequest: A new request with the thinking configuration"),
    glue::method<&without_thinking>("without_thinking",
                                    "without_thinking($self)\n--\n\n"
                                    "Builder method: Disable thinking/reasoning.\n\n"
                                    "Useful for getting faster, cheaper responses from reasoning models\n"
                                    "(for example DeepSeek-R1 or the o-series), or for switching off\n"
                                    "OpenRouter's reasoning control.\n\n"
                                    "Returns:\n    CompletionRequest: A new request with thinking disabled"),
    glue::method<&with_thinking_effort>("with_thinking_effort",
                                        "with_thinking_effort($self, effort)\n--\n\n"
                                        "Builder method: Set thinking effort level.\n\n"
                                        "Controls how much reasoning effort the model uses.\n"
                                        "The levels are Low, Medium, High and Max.\n\n"
                                        "Args:\n    effort: A ThinkingEffort member\n\n"
                                        "Returns:\n    CompletionRequest: A new request with the effort level set"),
    glue::method<&with_json_schema>("with_json_schema",
                                    "with_json_schema($self, name, schema)\n--\n\n"
                                    "Builder method: Set JSON schema for structured output.\n\n"
                                    "Args:\n    name: Name of the schema\n"
                                    "    schema: JSON schema as a dictionary\n\n"
                                    "Returns:\n    CompletionRequest: A new request with the schema set"),
    glue::method<&with_response_format>("with_response_format",
                                        "with_response_format($self, format)\n--\n\n"
                                        "Builder method: Set response format.\n\n"
                                        "Args:\n    format: A StructuredOutput\n\n"
                                        "Returns:\n    CompletionRequest: A new request with the response format set"),
    glue::method<&with_json_output>("with_json_output",
                                    "with_json_output($self)\n--\n\n"
                                    "Builder method: Enable JSON object output.\n\n"
                                    "Returns:\n    CompletionRequest: A new request asking for a JSON object"),
    glue::method<&with_prediction>("with_prediction",
                                   "with_prediction($self, predicted_content)\n--\n\n"
                                   "Builder method: Set predicted output for speculative decoding.\n\n"
                                   "Args:\n    predicted_content: The expected output text\n\n"
                                   "Returns:\n    CompletionRequest: A new request with the prediction set"),
    glue::method<&with_system_caching>("with_system_caching",
                                       "with_system_caching($self)\n--\n\n"
                                       "Builder method: Enable system prompt caching (ephemeral).\n\n"
                                       "Returns:\n    CompletionRequest: A new request with system prompt caching"),
    glue::method<&with_system_caching_extended>(
        "with_system_caching_extended",
        "with_system_caching_extended($self)\n--\n\n"
        "Builder method: Enable system prompt caching (extended, 1-hour TTL).\n\n"
        "Returns:\n    CompletionRequest: A new request with extended system prompt caching"),
    glue::method<&with_extended_output>("with_extended_output",
                                        "with_extended_output($self)\n--\n\n"
                                        "Builder method: Enable extended output (128k tokens, Anthropic beta).\n\n"
                                        "Returns:\n    CompletionRequest: A new request with extended output"),
    glue::method<&with_interleaved_thinking>("with_interleaved_thinking",
                                             "with_interleaved_thinking($self)\n--\n\n"
                                             "Builder method: Enable interleaved thinking (Anthropic beta).\n\n"
                                             "Returns:\n    CompletionRequest: A new request with interleaved thinking"),
    glue::method<&with_extra>("with_extra",
                              "with_extra($self, extra)\n--\n\n"
                              "Builder method: Set extra provider-specific options.\n\n"
                              "Each is sent as a top-level field of the provider's JSON request body: a field\n"
                              "the body has takes the given value, the others are added after its own. A\n"
                              "provider whose request body cannot carry them refuses the request unsent.\n\n"
                              "Args:\n    extra: Dictionary of extra fields, replacing any set before\n\n"
                              "Returns:\n    CompletionRequest: A new request with the extra options set"),
    glue::method<&request_has_caching>("has_caching",
                                       "has_caching($self)\n--\n\n"
                                       "Check if the request has caching enabled.\n\n"
                                       "Returns:\n    bool: True if the system prompt or a content block is cached"),
    glue::method<&request_has_thinking>("has_thinking",
                                        "has_thinking($self)\n--\n\n"
                                        "Check if the request has thinking enabled.\n\n"
                                        "Returns:\n    bool: True if thinking is enabled"),
    glue::method<&request_has_structured_output>("has_structured_output",
                                                 "has_structured_output($self)\n--\n\n"
                                                 "Check if the request has structured output.\n\n"
                                                 "Returns:\n    bool: True if a response format is set"),
};

// All entries are getters, so assigning to an attribute is not a way to change a request. Some
// settings, such as top_p, tools and stop_sequences, can be set but have no attribute to read
// them.
constexpr glue::PropertyDef kProperties[] = {
    glue::getter<&request_model>("model", "The model identifier."),
    glue::getter<&request_messages>("messages", "The conversation messages."),
    glue::getter<&request_system>("system", "The system prompt (if set)."),
    glue::getter<&request_max_tokens>("max_tokens", "Maximum tokens to generate."),
    glue::getter<&request_temperature>("temperature", "Sampling temperature."),
    glue::getter<&request_stream>("stream", "Whether streaming is enabled."),
};

constexpr glue::SlotDef kSlots[] = {glue::repr<&request_repr>()};

}  // namespace

// The defaults in the signature repeat what make_request does for missing arguments: None stands
// for an empty optional and stream=False for the fallback at index 8. Change them together, or
// help() will describe a different constructor. The line with "--" and the blank line after it
// separate the signature from the text and must stay as they are.
template <>
const glue::ClassSpec glue::Class<CompletionRequest>::spec = {
    .name = "CompletionRequest",
    .doc = "CompletionRequest(model, messages, system=None, max_tokens=None, temperature=None, top_p=None, "
           "tools=None, stop_sequences=None, stream=False, thinking_budget=None)\n"
           "--\n"
           "\n"
           "Request to complete a conversation.\n"
           "\n"
           "Build it with the constructor or with chained builder methods, each of which\n"
           "returns a new request:\n"
           "\n"
           "```python\n"
           "request = CompletionRequest(\n"
           "    model=\"anthropic/claude-sonnet-4-20250514\",\n"
           "    messages=[Message.user(\"Hello!\")],\n"
           "    max_tokens=1024,\n"
           ")\n"
           "\n"
           "request = (\n"
           "    CompletionRequest(\"openai/gpt-4o\", [Message.user(\"Hello!\")])\n"
           "    .with_system(\"You are helpful.\")\n"
           "    .with_temperature(0.7)\n"
           ")\n"
           "```",
    .constructor = glue::constructor<&make_request>(),
    .methods = kMethods,
    .properties = kProperties,
    .slots = kSlots,
};

}  // namespace vantor::py
