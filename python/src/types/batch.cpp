/*
 * Describes the Python classes for counting tokens and for batches of completions to the glue
 * layer. Arguments from Python arrive as glue::Args, are converted by position and build a core
 * record; core values go the other way through small getter functions and repr texts. The
 * addresses of these functions are template arguments in the constexpr tables, and the ClassSpec
 * definitions at the end join the tables under a class name. The properties are all read-only and
 * the with_ methods return changed copies, so no function here alters an existing object.
 */
#include "types/batch.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/quoted.hpp"

namespace vantor::py {
namespace {

// ---- TokenCountRequest --------------------------------------------------------------------------

TokenCountRequest make_token_count_request(const glue::Args& args) {
  // Positions 0 to 3 follow the signature in the class doc below: model, messages, system, tools.
  // All four are converted before the request is built, so an argument that fails to convert
  // leaves no half-made request behind.
  std::string model = args.get<std::string>(0);
  std::vector<Message> messages = args.get<std::vector<Message>>(1);
  std::optional<std::string> system = args.get_optional<std::string>(2);
  std::optional<std::vector<ToolDefinition>> tools = args.get_optional<std::vector<ToolDefinition>>(3);
  TokenCountRequest request(std::move(model), std::move(messages), std::move(system));
  // Tests whether tools was given, not whether the list has entries: an empty list still goes to
  // with_tools, while an absent value leaves the request as the constructor made it.
  if (tools) request.with_tools(std::move(*tools));
  return request;
}

TokenCountRequest token_count_from_completion(const glue::Args& args) {
  // Borrowing avoids copying the whole completion request just to read from it. The local has to
  // live until the call below is done, because value() gives access to the borrowed object.
  auto request = args.convert(0, [](PyObject* object) { return glue::Class<CompletionRequest>::borrow(object); });
  return TokenCountRequest::from_completion_request(request.value());
}

// The core builder changes its receiver and returns it by reference. It is therefore called on a
// temporary copy, which keeps self unchanged, and std::move lets the result take over that copy's
// contents instead of copying them a second time. The move happens before the temporary dies at
// the end of the return statement.
TokenCountRequest token_count_with_system(const TokenCountRequest& self, const glue::Args& args) {
  // Converted before the copy is made, so a bad argument does not cost a copy of all the messages.
  std::string system = args.get<std::string>(0);
  return std::move(TokenCountRequest(self).with_system(std::move(system)));
}

// Copies and moves as with_system does. The list is a required argument here, whereas the
// constructor also accepts a call without tools.
TokenCountRequest token_count_with_tools(const TokenCountRequest& self, const glue::Args& args) {
  auto tools = args.get<std::vector<ToolDefinition>>(0);
  return std::move(TokenCountRequest(self).with_tools(std::move(tools)));
}

// These getters hand out a view or a reference into the request, so they copy nothing themselves,
// but the request must stay alive until the glue has converted the result. The same holds for the
// later getters that return std::string_view or a const reference.
std::string_view token_count_model(const TokenCountRequest& request) { return request.model; }
const std::vector<Message>& token_count_messages(const TokenCountRequest& request) { return request.messages; }
const std::optional<std::string>& token_count_system(const TokenCountRequest& request) { return request.system; }

// Shows only the number of messages, straight after the dots: a request with 3 messages ends in
// "messages=[...3])". System prompt and tools do not appear.
std::string token_count_repr(const TokenCountRequest& request) {
  return "TokenCountRequest(model=" + quoted_text(request.model) + ", messages=[..." +
         std::to_string(request.messages.size()) + "])";
}

// Each doc string starts with a signature, a line of two dashes and a blank line. CPython splits
// off a head of exactly this form and offers it as __text_signature__, which help() and
// inspect.signature read. $self stands for the receiver, so the static method has none.
constexpr glue::MethodDef kTokenCountMethods[] = {
    glue::static_method<&token_count_from_completion>(
        "from_completion_request",
        "from_completion_request(request)\n--\n\n"
        "Create a token count request from an existing completion request.\n\n"
        "Args:\n    request: The CompletionRequest to count tokens for\n\n"
        "Returns:\n    TokenCountRequest with the same model, messages, system, and tools"),
    glue::method<&token_count_with_system>("with_system",
                                           "with_system($self, system)\n--\n\n"
                                           "Builder method: Set the system prompt.\n\n"
                                           "Args:\n    system: The system prompt text\n\n"
                                           "Returns:\n    TokenCountRequest: A new request with the system prompt set"),
    glue::method<&token_count_with_tools>("with_tools",
                                          "with_tools($self, tools)\n--\n\n"
                                          "Builder method: Set the tools.\n\n"
                                          "Args:\n    tools: List of tool definitions\n\n"
                                          "Returns:\n    TokenCountRequest: A new request with the tools set"),
};

// Tools have no entry, so Python code can set them but not read them back as a property.
constexpr glue::PropertyDef kTokenCountProperties[] = {
    glue::getter<&token_count_model>("model", "The model identifier."),
    glue::getter<&token_count_messages>("messages", "The conversation messages."),
    glue::getter<&token_count_system>("system", "The system prompt (if set)."),
};

constexpr glue::SlotDef kTokenCountSlots[] = {glue::repr<&token_count_repr>()};

// ---- TokenCountResult ---------------------------------------------------------------------------

std::uint32_t result_input_tokens(const TokenCountResult& result) { return result.input_tokens; }

// For 12 tokens this gives "TokenCountResult(input_tokens=12)".
std::string token_result_repr(const TokenCountResult& result) {
  return "TokenCountResult(input_tokens=" + std::to_string(result.input_tokens) + ")";
}

constexpr glue::PropertyDef kTokenResultProperties[] = {
    glue::getter<&result_input_tokens>("input_tokens", "Total number of input tokens."),
};

constexpr glue::SlotDef kTokenResultSlots[] = {glue::repr<&token_result_repr>()};

// ---- BatchRequest -------------------------------------------------------------------------------

BatchRequest make_batch_request(const glue::Args& args) {
  // The ID is taken as it comes, with no check for an empty text. A single entry cannot know its
  // neighbours either, so duplicates within a batch are not noticed here.
  std::string custom_id = args.get<std::string>(0);
  return BatchRequest{std::move(custom_id), args.get<CompletionRequest>(1)};
}

std::string_view batch_request_custom_id(const BatchRequest& entry) { return entry.custom_id; }
const CompletionRequest& batch_request_request(const BatchRequest& entry) { return entry.request; }

// Leaves out the completion request, so two entries with the same ID and different requests print
// alike.
std::string batch_request_repr(const BatchRequest& entry) {
  return "BatchRequest(custom_id=" + quoted_text(entry.custom_id) + ")";
}

constexpr glue::PropertyDef kBatchRequestProperties[] = {
    glue::getter<&batch_request_custom_id>("custom_id", "The custom ID for this request."),
    glue::getter<&batch_request_request>("request", "The completion request."),
};

constexpr glue::SlotDef kBatchRequestSlots[] = {glue::repr<&batch_request_repr>()};

// ---- BatchJob -----------------------------------------------------------------------------------

std::string_view job_id(const BatchJob& job) { return job.id; }
// The job getters read fields stored in the object and contact no service. Reading status again
// does not refresh it; a newer state needs a newly fetched job.
BatchStatus job_status(const BatchJob& job) { return job.status; }
// The four times stay text, with no parsing or time zone handling here. Each is optional by
// itself, so a caller has to expect any of them to be missing.
const std::optional<std::string>& job_created_at(const BatchJob& job) { return job.created_at; }
const std::optional<std::string>& job_started_at(const BatchJob& job) { return job.started_at; }
const std::optional<std::string>& job_ended_at(const BatchJob& job) { return job.ended_at; }
const std::optional<std::string>& job_expires_at(const BatchJob& job) { return job.expires_at; }
// Returned by value, so the counts handed out do not refer back into the job.
BatchRequestCounts job_request_counts(const BatchJob& job) { return job.request_counts; }
const std::optional<std::string>& job_error(const BatchJob& job) { return job.error; }

// The status appears as its bare member name, while the ID goes through quoted_text. Wrapping the
// name in std::string gives the + operators a string to join.
std::string job_repr(const BatchJob& job) {
  return "BatchJob(id=" + quoted_text(job.id) + ", status=" + std::string(member_name(job.status)) + ")";
}

constexpr glue::PropertyDef kJobProperties[] = {
    glue::getter<&job_id>("id", "Unique batch ID."),
    glue::getter<&job_status>("status", "Current status of the batch."),
    glue::getter<&job_created_at>("created_at", "When the batch was created (ISO 8601)."),
    glue::getter<&job_started_at>("started_at", "When the batch started processing (ISO 8601)."),
    glue::getter<&job_ended_at>("ended_at", "When the batch finished (ISO 8601)."),
    glue::getter<&job_expires_at>("expires_at", "When the batch expires (ISO 8601)."),
    glue::getter<&job_request_counts>("request_counts", "Request counts."),
    glue::getter<&job_error>("error", "Error message if the batch failed."),
};

constexpr glue::SlotDef kJobSlots[] = {glue::repr<&job_repr>()};

// ---- BatchRequestCounts -------------------------------------------------------------------------

std::uint32_t counts_total(const BatchRequestCounts& counts) { return counts.total; }
std::uint32_t counts_succeeded(const BatchRequestCounts& counts) { return counts.succeeded; }
std::uint32_t counts_failed(const BatchRequestCounts& counts) { return counts.failed; }
std::uint32_t counts_pending(const BatchRequestCounts& counts) { return counts.pending; }

// Prints the four counters as stored, for example "BatchRequestCounts(total=10, succeeded=7,
// failed=1, pending=2)". Nothing here derives one from the others or checks that they add up.
std::string counts_repr(const BatchRequestCounts& counts) {
  return "BatchRequestCounts(total=" + std::to_string(counts.total) + ", succeeded=" +
         std::to_string(counts.succeeded) + ", failed=" + std::to_string(counts.failed) +
         ", pending=" + std::to_string(counts.pending) + ")";
}

constexpr glue::PropertyDef kCountsProperties[] = {
    glue::getter<&counts_total>("total", "Total number of requests."),
    glue::getter<&counts_succeeded>("succeeded", "Number of succeeded requests."),
    glue::getter<&counts_failed>("failed", "Number of failed requests."),
    glue::getter<&counts_pending>("pending", "Number of pending requests."),
};

constexpr glue::SlotDef kCountsSlots[] = {glue::repr<&counts_repr>()};

// ---- BatchResult --------------------------------------------------------------------------------

std::string_view result_custom_id(const BatchResult& result) { return result.custom_id; }
// A reference, because a completion response can be large and the getter needs no copy of its own.
const std::optional<CompletionResponse>& result_response(const BatchResult& result) { return result.response; }
const std::optional<BatchError>& result_error(const BatchResult& result) { return result.error; }
// Both answers come from the core's own predicates; neither is worked out here as the opposite of
// the other.
bool result_is_success(const BatchResult& result) { return result.is_success(); }
bool result_is_error(const BatchResult& result) { return result.is_error(); }

// Success means "has a response", whatever `error` holds.
std::string batch_result_repr(const BatchResult& result) {
  // The conditional needs its parentheses because + binds more tightly than ?:. Both alternatives
  // carry the closing parenthesis of the whole text.
  return "BatchResult(custom_id=" + quoted_text(result.custom_id) +
         (result.is_success() ? ", success=True)" : ", success=False)");
}

// is_success and is_error are properties, so Python writes "if result.is_success:" without a call.
// Turned into methods, the same line would test a bound method, which is always true.
constexpr glue::PropertyDef kResultProperties[] = {
    glue::getter<&result_custom_id>("custom_id", "Custom ID matching the request."),
    glue::getter<&result_response>("response", "The completion response (if successful)."),
    glue::getter<&result_error>("error", "Error details (if failed)."),
    glue::getter<&result_is_success>("is_success", "Check if this result was successful."),
    glue::getter<&result_is_error>("is_error", "Check if this result was an error."),
};

constexpr glue::SlotDef kResultSlots[] = {glue::repr<&batch_result_repr>()};

// ---- BatchError ---------------------------------------------------------------------------------

std::string_view error_type(const BatchError& error) { return error.error_type; }
std::string_view error_message(const BatchError& error) { return error.message; }

std::string batch_error_repr(const BatchError& error) {
  // The repr labels the first field "type", while the Python attribute is called error_type.
  return "BatchError(type=" + quoted_text(error.error_type) + ", message=" + quoted_text(error.message) + ")";
}

constexpr glue::PropertyDef kErrorProperties[] = {
    glue::getter<&error_type>("error_type", "Error type."),
    glue::getter<&error_message>("message", "Error message."),
};

constexpr glue::SlotDef kErrorSlots[] = {glue::repr<&batch_error_repr>()};

}  // namespace

// The header declares each of these specializations, as C++ requires before a first use elsewhere,
// and the definitions here must match those declarations. Designated initializers have to follow
// the order of the fields in ClassSpec; a field left out takes its default.
template <>
const glue::ClassSpec glue::Class<TokenCountRequest>::spec = {
    .name = "TokenCountRequest",
    .doc = "TokenCountRequest(model, messages, system=None, tools=None)\n"
           "--\n"
           "\n"
           "Request to count tokens for a model.\n"
           "\n"
           "Estimates the token count of a conversation before a completion request is sent,\n"
           "for cost estimation and context-window management.\n"
           "\n"
           "```python\n"
           "request = TokenCountRequest(\n"
           "    model=\"anthropic/claude-sonnet-4-20250514\",\n"
           "    messages=[Message.user(\"Hello!\")],\n"
           ")\n"
           "result = client.count_tokens(request)\n"
           "print(result.input_tokens)\n"
           "\n"
           "request = TokenCountRequest.from_completion_request(completion_request)\n"
           "```",
    .constructor = glue::constructor<&make_token_count_request>(),
    .methods = kTokenCountMethods,
    .properties = kTokenCountProperties,
    .slots = kTokenCountSlots,
};

// Has no constructor entry: the object comes from a core value that count_tokens returns.
template <>
const glue::ClassSpec glue::Class<TokenCountResult>::spec = {
    .name = "TokenCountResult",
    .doc = "Result of a token counting request.\n"
           "\n"
           "```python\n"
           "result = client.count_tokens(request)\n"
           "print(f\"Input tokens: {result.input_tokens}\")\n"
           "```",
    .properties = kTokenResultProperties,
    .slots = kTokenResultSlots,
};

// The order in the signature, custom_id and then request, has to agree with the positions 0 and 1
// that make_batch_request reads.
template <>
const glue::ClassSpec glue::Class<BatchRequest>::spec = {
    .name = "BatchRequest",
    .doc = "BatchRequest(custom_id, request)\n"
           "--\n"
           "\n"
           "A single request within a batch.\n"
           "\n"
           "```python\n"
           "entry = BatchRequest(\n"
           "    \"request-1\",\n"
           "    CompletionRequest(\"anthropic/claude-sonnet-4-20250514\", [Message.user(\"Hello!\")]),\n"
           ")\n"
           "```",
    .constructor = glue::constructor<&make_batch_request>(),
    .properties = kBatchRequestProperties,
    .slots = kBatchRequestSlots,
};

// The example reads is_processing and is_success from job.status, not from the job: the job itself
// offers just the stored fields.
template <>
const glue::ClassSpec glue::Class<BatchJob>::spec = {
    .name = "BatchJob",
    .doc = "Information about a batch job.\n"
           "\n"
           "```python\n"
           "job = client.create_batch(requests)\n"
           "print(job.id, job.status)\n"
           "if job.status.is_processing:\n"
           "    print(\"still running\")\n"
           "elif job.status.is_success:\n"
           "    print(\"done\")\n"
           "```",
    .properties = kJobProperties,
    .slots = kJobSlots,
};

// Needs a spec of its own because BatchJob.request_counts hands the counts to Python as an object.
template <>
const glue::ClassSpec glue::Class<BatchRequestCounts>::spec = {
    .name = "BatchRequestCounts",
    .doc = "Request counts for a batch job.",
    .properties = kCountsProperties,
    .slots = kCountsSlots,
};

// The custom_id ties a result to its BatchRequest, so callers should match on it and not on the
// position in the list.
template <>
const glue::ClassSpec glue::Class<BatchResult>::spec = {
    .name = "BatchResult",
    .doc = "Result of a single request in a batch.\n"
           "\n"
           "```python\n"
           "for result in client.get_batch_results(\"anthropic\", job.id):\n"
           "    if result.is_success:\n"
           "        print(result.custom_id, result.response.text_content())\n"
           "    else:\n"
           "        print(result.custom_id, result.error.message)\n"
           "```",
    .properties = kResultProperties,
    .slots = kResultSlots,
};

// Python code meets this class through BatchResult.error.
template <>
const glue::ClassSpec glue::Class<BatchError>::spec = {
    .name = "BatchError",
    .doc = "Error from a batch request.",
    .properties = kErrorProperties,
    .slots = kErrorSlots,
};

}  // namespace vantor::py
