#include "providers/engine.hpp"

#include "interfaces/request_headers.hpp"
#include "providers/engine_options.hpp"
#include "providers/http_errors.hpp"
#include "util/ascii_case.hpp"

namespace vantor::providers {

namespace {

// The error of a call made without the API key its provider needs, naming the provider and the
// variable to set when `config` knows them.
std::optional<Error> missing_api_key(const ProviderConfig& config) {
  if (config.api_key) return std::nullopt;
  std::string message = "API key is required";
  if (!config.provider_name.empty()) message = std::string(config.provider_name) + ": " + message;
  for (std::size_t i = 0; i < config.api_key_variables.size(); ++i) {
    message += i == 0 ? "; set " : " or ";
    message += config.api_key_variables[i];
  }
  return Error::configuration(std::move(message));
}

}  // namespace

Engine::Engine(std::shared_ptr<http::HttpClient> client, ErrorMapper map_error, std::optional<Error> missing_credential,
               SharedAuthoriser authoriser, std::string service)
    : client_(std::move(client)),
      map_error_(map_error),
      missing_credential_(std::move(missing_credential)),
      authoriser_(std::move(authoriser)),
      service_(std::move(service)),
      defaults_send_json_(client_->options().default_headers.get("Content-Type") == "application/json") {}

Result<Engine> Engine::create(Options options) {
  http::HttpClientOptions http_options;
  http_options.default_headers = std::move(options.headers);
  http_options.timeout = options.timeout;
  http_options.max_body_bytes = options.max_body_bytes;
  Result<std::shared_ptr<http::HttpClient>> client = http::HttpClient::create(std::move(http_options));
  if (!client) {
    // A header that may not be sent is the caller's setting at fault; anything else is the
    // HTTP layer's own failure.
    if (client.error().kind() == ErrorKind::Configuration) return std::move(client).error();
    return Error::network(client.error().message());
  }
  return Engine(std::move(*client), options.map_error, std::move(options.missing_credential),
                std::move(options.authoriser), std::move(options.service));
}

Error Engine::unreadable_reply(Error error) const {
  if (service_.empty()) return error;
  return Error::json(service_ + ": " + error.message());
}

Error Engine::error_reply(const http::ResponseHead& head, std::string_view body) const {
  Error error = map_error_(head, body).with_status(head.status());
  if (error.kind() != ErrorKind::Authentication) return error;
  std::string message = error.message();
  if (!service_.empty() && !equals_ignoring_ascii_case(std::string_view(message).substr(0, service_.size()), service_)) message = service_ + ": " + message;
  if (std::optional<std::string_view> id = request_id(head)) message += " (request id " + std::string(*id) + ")";
  return Error::authentication(std::move(message)).with_status(head.status());
}

Result<Engine::Options> engine_options(const ProviderConfig& config, const HeaderPolicy& policy, ErrorMapper map_error) {
  if (auto checked = check_base_url(config.base_url); !checked) return std::move(checked).error();
  http::HttpHeaders headers;
  if (config.api_key && !policy.key_header.empty()) {
    if (auto added = add_api_key_header(headers, std::string(policy.key_header), std::string(policy.key_prefix) + *config.api_key);
        !added) {
      return std::move(added).error();
    }
  }
  for (const auto& [name, value] : policy.fixed) headers.add(name, value);
  if (policy.honour_custom_headers) {
    if (auto applied = apply_custom_headers(headers, config.custom_headers); !applied) return std::move(applied).error();
  }
  Engine::Options options{.headers = std::move(headers),
                          .timeout = config.timeout,
                          .map_error = map_error,
                          .service = std::string(config.provider_name)};
  if (policy.key_required) options.missing_credential = missing_api_key(config);
  return options;
}

Result<Engine> make_engine(const ProviderConfig& config, const HeaderPolicy& policy, ErrorMapper map_error) {
  Result<Engine::Options> options = engine_options(config, policy, map_error);
  if (!options) return std::move(options).error();
  return Engine::create(std::move(*options));
}

namespace {

http::HttpRequest post_request(std::string url, std::string body, http::HttpHeaders headers) {
  http::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

}  // namespace

http::HttpRequest Engine::json_post(std::string url, std::string body, http::HttpHeaders headers) {
  http::HttpRequest request = post_request(std::move(url), std::move(body), std::move(headers));
  if (!request.headers.contains("Content-Type")) request.headers.set("Content-Type", "application/json");
  return request;
}

http::HttpRequest Engine::json_request(std::string url, std::string body, http::HttpHeaders headers) const {
  // What most JSON providers send with every request already: saying it again in the request
  // costs a header list and its strings on every call.
  if (defaults_send_json_) return post_request(std::move(url), std::move(body), std::move(headers));
  return json_post(std::move(url), std::move(body), std::move(headers));
}

Task<Result<std::string>> Engine::authorise(http::HttpRequest& request) const {
  if (!authoriser_) co_return std::string();
  co_return co_await authoriser_->authorise(request);
}

bool Engine::renewed(const std::string& used, bool first_attempt) const {
  if (!authoriser_) return false;
  const bool renewable = authoriser_->refused(used);  // forgets the credential either way
  return renewable && first_attempt;
}

Task<Result<http::HttpResponse>> Engine::exchange(http::HttpRequest request) const {
  auto whole = [](http::HttpResponse& reply) -> Result<http::HttpResponse> { return std::move(reply); };
  return sequence<http::HttpResponse, http::HttpResponse>(std::move(request), whole);
}

Task<Result<http::HttpStream>> Engine::open_stream(http::HttpRequest request) const {
  auto head = [](http::HttpStream& reply) -> Result<http::HttpStream> { return std::move(reply); };
  return sequence<http::HttpStream, http::HttpStream>(std::move(request), head);
}

}  // namespace vantor::providers
