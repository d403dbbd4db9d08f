// The Databricks provider: its reply record, request mapping (the family's, the model left to the
// URL), response and error mapping, calls.
#include "providers/platforms/databricks.hpp"

#include "providers/chat/openai_family.hpp"
#include "providers/chat/openai_wire.hpp"
#include "providers/engine_options.hpp"
#include "providers/extra_fields.hpp"
#include "providers/http_errors.hpp"
#include "providers/platforms/platform_support.hpp"
#include "util/uuid.hpp"

namespace vantor {

using namespace openai_wire;

// The family's messages without images; no documents.
constinit const ProviderRecord DatabricksProvider::kRecord{
    .name = "databricks", .default_model = "databricks-meta-llama-3-3-70b-instruct",
    .tools = true, .vision = false, .stop_sequences = true};

namespace {

struct DatabricksNames {
  static constexpr std::string_view prefix = "DB";
};

struct DBResponse {
  std::optional<std::string> id;
  std::optional<std::string> model;  // the served model; the response names the endpoint asked for
  std::vector<ChoiceOf<DatabricksNames>> choices;
  std::optional<UsageOf<DatabricksNames>> usage;
};
VANTOR_JSON_RECORD(DBResponse, (id, model, choices, usage))

}  // namespace

// ---- construction

DatabricksProvider::DatabricksProvider(std::string host, providers::Engine engine)
    : RecordedProvider(kRecord), host_(std::move(host)), engine_(std::move(engine)) {}

Result<std::shared_ptr<DatabricksProvider>> DatabricksProvider::create(std::string host, ProviderConfig config) {
  // Workspace addresses are often given as a bare host name, as Databricks' own tools accept.
  if (host.find("://") == std::string::npos) host = "https://" + host;
  if (host.ends_with('/')) host.pop_back();
  if (auto checked = providers::check_base_url(host); !checked) return std::move(checked).error();
  Result<providers::Engine> engine = providers::make_engine(config, {}, &map_error_response);
  if (!engine) return std::move(engine).error();
  return std::make_shared<DatabricksProvider>(std::move(host), std::move(*engine));
}

Result<MadeProvider> DatabricksProvider::make(const ProviderRow& row, ProviderSettings settings, const EnvLookup&) {
  std::string host = settings.take(SettingKey::Host).value_or("");
  std::optional<std::string> token = settings.take(SettingKey::Token);
  ProviderConfig config = provider_config(row, settings);
  if (token) config.api_key = std::move(token);
  return made(create(std::move(host), std::move(config)));
}

std::string DatabricksProvider::invocations_url(std::string_view model) const {
  return host_ + "/serving-endpoints/" + platforms::encode_model_path(model) + "/invocations";
}

// ---- request mapping

// The endpoint named in the URL chooses the model. Tools are carried, as the serving endpoints of
// chat models take them in the OpenAI shape; images are not (a request with them is refused).
std::string DatabricksProvider::request_body(const CompletionRequest& request, bool streaming) {
  OpenAIRequest wire = openai_family::chat_request(request, request.system, streaming, kRecord);
  wire.model.reset();
  wire.stream_options.reset();
  return providers::add_extra_fields(json::write(wire), request.extra);
}

// ---- response mapping

// The response names the request's model; a reply without an id gets a fresh one.
Result<CompletionResponse> DatabricksProvider::decode_response(std::string_view body, const std::string& model) {
  Result<DBResponse> reply = json::read<DBResponse>(body);
  if (!reply) return std::move(reply).error();
  const bool has_id = reply->id.has_value();
  Result<CompletionResponse> response = openai_family::convert_response(std::move(*reply));
  if (!response) return response;
  if (!has_id) response->id = random_uuid_v4();
  response->model = model;
  return response;
}

// ---- error mapping

// {"error_code": ..., "message": ...}; some endpoints answer {"error": ...}. Both read by the
// family's service rules.
Error DatabricksProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  return openai_family::service_error(head, body, openai_family::UnnamedStatus::Other);
}

// ---- calls and stream decoding

Task<Result<CompletionResponse>> DatabricksProvider::complete_checked(CompletionRequest request) const {
  std::string url = invocations_url(request.model);
  std::string body = request_body(request, false);
  auto decode = [model = request.model](std::string_view reply) { return decode_response(reply, model); };
  co_return co_await engine_.post<CompletionResponse>(std::move(url), std::move(body), std::move(decode));
}

Task<Result<CompletionStream>> DatabricksProvider::complete_stream_checked(CompletionRequest request) const {
  http::HttpRequest post = providers::Engine::json_post(invocations_url(request.model), request_body(request, true));
  openai_family::ChunkDecoder<OpenAIStreamResponse> decoder(&openai_family::service_error_name);
  return engine_.stream(std::move(post), std::move(decoder));
}

}  // namespace vantor
