#include "auth/aws/credential_sources.hpp"

#include "auth/aws/region.hpp"
#include "auth/aws/sigv4.hpp"
#include "auth/lifetime.hpp"
#include "core/text_files.hpp"
#include "http/web_url.hpp"
#include "json/declare.hpp"
#include "json/json.hpp"
#include "util/ascii_case.hpp"
#include "util/digest.hpp"
#include "util/percent_encoding.hpp"
#include "util/timestamp.hpp"

namespace vantor::aws {

// The JSON of the container endpoint and of the instance metadata service.
struct MetadataCredentials {
  std::optional<std::string> code;
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> token;
  std::optional<std::string> expiration;
};
VANTOR_JSON_RECORD(MetadataCredentials, (code, access_key_id, secret_access_key, token, expiration),
                   key("code", "Code"), key("access_key_id", "AccessKeyId"),
                   key("secret_access_key", "SecretAccessKey"), key("token", "Token"),
                   key("expiration", "Expiration"))

// The file "aws sso login" writes under ~/.aws/sso/cache.
struct SsoCachedToken {
  std::string access_token;
  std::string expires_at;
};
VANTOR_JSON_RECORD(SsoCachedToken, (access_token, expires_at), key("access_token", "accessToken"),
                   key("expires_at", "expiresAt"))

struct SsoRoleCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
  std::optional<std::int64_t> expiration;  // milliseconds since the epoch
};
VANTOR_JSON_RECORD(SsoRoleCredentials, (access_key_id, secret_access_key, session_token, expiration),
                   key("access_key_id", "accessKeyId"), key("secret_access_key", "secretAccessKey"),
                   key("session_token", "sessionToken"))

struct SsoCredentialsReply {
  SsoRoleCredentials role_credentials;
};
VANTOR_JSON_RECORD(SsoCredentialsReply, (role_credentials), key("role_credentials", "roleCredentials"))

namespace {

using Clock = std::chrono::system_clock;

constexpr std::string_view kStsVersion = "2011-06-15";
constexpr std::string_view kDefaultContainerHost = "http://169.254.170.2";
constexpr std::string_view kDefaultMetadataEndpoint = "http://169.254.169.254";

std::optional<std::string> non_empty(const EnvLookup& env, std::string_view name) {
  std::optional<std::string> value = env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string session_name_or_default(std::optional<std::string> name) {
  if (name && !name->empty()) return *name;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return "vantor-" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::string xml_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      static constexpr std::pair<std::string_view, char> kEntities[] = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
      bool replaced = false;
      for (const auto& [entity, c] : kEntities) {
        if (text.substr(i).starts_with(entity)) {
          out += c;
          i += entity.size() - 1;
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
    }
    out += text[i];
  }
  return out;
}

// The raw content of the first <tag>...</tag> inside `xml`, entities left as they are: a block
// searched for its own elements must not have its escaped markup turned into markup first.
std::optional<std::string_view> xml_block(std::string_view xml, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const std::size_t start = xml.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = xml.find(close, start + open.size());
  if (end == std::string_view::npos) return std::nullopt;
  return xml.substr(start + open.size(), end - start - open.size());
}

// The text of the first <tag>...</tag> inside `xml`, its entities decoded (once).
std::optional<std::string> xml_element(std::string_view xml, std::string_view tag) {
  std::optional<std::string_view> raw = xml_block(xml, tag);
  if (!raw) return std::nullopt;
  return xml_unescape(*raw);
}

// An expiry as RFC 3339 text; one that does not read is refused, never taken as "never expires".
Result<Clock::time_point> expiry_of(std::string_view text, std::string_view source) {
  const std::optional<std::int64_t> seconds = parse_rfc3339(text);
  if (!seconds) return Error::authentication("The " + std::string(source) + " answered an Expiration that is not an RFC 3339 time");
  return auth::bounded_expiry(*seconds, Clock::now());
}

Result<Credentials> from_metadata(std::string_view body, std::string_view source) {
  Result<MetadataCredentials> parsed = json::read<MetadataCredentials>(body);
  // The reader's own text may quote values (secrets among them): only the source is named.
  if (!parsed) return Error::authentication("The " + std::string(source) + " answered without credentials");
  if (parsed->code && *parsed->code != "Success") {
    return Error::authentication("The " + std::string(source) + " answered with code " + *parsed->code);
  }
  Credentials credentials{std::move(parsed->access_key_id), std::move(parsed->secret_access_key),
                          std::move(parsed->token), std::nullopt};
  if (parsed->expiration) {
    Result<Clock::time_point> expiry = expiry_of(*parsed->expiration, source);
    if (!expiry) return std::move(expiry).error();
    credentials.expiration = *expiry;
  }
  return credentials;
}

// A container endpoint given as a full URL must not send the token to an arbitrary plain-HTTP
// host: https anywhere, http only on loopback or the ECS/EKS link-local agents. The URL returned
// is the one checked, for curl to connect to.
std::optional<std::string> allowed_container_url(std::string_view text) {
  std::optional<http::WebUrl> url = http::parse_web_url(text);
  if (!url) return std::nullopt;
  const bool allowed = url->https || url->is_loopback() || url->is_address("169.254.170.2") ||
                       url->is_address("169.254.170.23") || url->is_address("fd00:ec2::23");
  if (!allowed) return std::nullopt;
  return std::move(url->url);
}

// A configured endpoint of an AWS service, in the form curl will be given (and SigV4 signs).
Result<std::string> configured_endpoint(const std::string& configured, std::string_view what) {
  std::optional<http::WebUrl> url = http::parse_web_url(configured);
  if (!url) return Error::configuration("Invalid " + std::string(what) + ": only http:// and https:// URLs are supported");
  return std::move(url->url);
}

Task<Result<Credentials>> call_sts(const SourceContext& context, std::string operation, std::string body,
                                   std::optional<Credentials> signer) {
  Result<std::string> endpoint = sts_endpoint(context);
  if (!endpoint) co_return std::move(endpoint).error();
  http::HttpHeaders headers{{"content-type", "application/x-www-form-urlencoded; charset=utf-8"}};
  if (signer) {
    const SigningScope scope{context.region, "sts"};
    if (auto signed_ok = sign_request({"POST", *endpoint, body}, headers, *signer, scope, std::chrono::system_clock::now());
        !signed_ok) {
      co_return std::move(signed_ok).error();
    }
  }
  http::HttpRequest request;
  request.method = "POST";
  request.url = std::move(*endpoint);
  request.headers = std::move(headers);
  request.body = std::move(body);
  Result<http::HttpResponse> reply = co_await context.http->send(std::move(request));
  if (!reply) co_return Error::authentication("STS " + operation + " failed: " + reply.error().message());
  if (!reply->is_success()) co_return sts_error(operation, *reply);
  co_return parse_sts_credentials(reply->body());
}

}  // namespace

SourceResult environment_credentials(const EnvLookup& env) {
  std::optional<std::string> key = non_empty(env, "AWS_ACCESS_KEY_ID");
  std::optional<std::string> secret = non_empty(env, "AWS_SECRET_ACCESS_KEY");
  if (!key && !secret) return std::optional<Credentials>{};
  if (!key || !secret) {
    return Error::configuration(key ? "AWS_ACCESS_KEY_ID is set without AWS_SECRET_ACCESS_KEY"
                                    : "AWS_SECRET_ACCESS_KEY is set without AWS_ACCESS_KEY_ID");
  }
  return std::optional(Credentials{std::move(*key), std::move(*secret), non_empty(env, "AWS_SESSION_TOKEN"), std::nullopt});
}

SourceResult static_profile_credentials(const Profile& profile, std::string_view name) {
  auto key = profile.get("aws_access_key_id");
  auto secret = profile.get("aws_secret_access_key");
  if (!key && !secret) return std::optional<Credentials>{};
  if (!key || !secret || key->empty() || secret->empty()) {
    return Error::configuration("The AWS profile '" + std::string(name) +
                                "' needs both aws_access_key_id and aws_secret_access_key");
  }
  std::optional<std::string> token;
  if (auto value = profile.get("aws_session_token"); value && !value->empty()) token = std::string(*value);
  return std::optional(Credentials{std::string(*key), std::string(*secret), std::move(token), std::nullopt});
}

Result<std::string> sts_endpoint(const SourceContext& context) {
  std::optional<std::string> configured = non_empty(context.env, "AWS_ENDPOINT_URL_STS");
  if (!configured) configured = non_empty(context.env, "AWS_ENDPOINT_URL");
  if (configured) {
    Result<std::string> url = configured_endpoint(*configured, "STS endpoint URL");
    if (url && !url->ends_with('/')) *url += '/';
    return url;
  }
  Result<std::string> host = service_host("sts", context.region);
  if (!host) return std::move(host).error();
  return "https://" + *host + "/";
}

Result<Credentials> parse_sts_credentials(std::string_view xml) {
  std::optional<std::string_view> block = xml_block(xml, "Credentials");
  std::optional<std::string> key = block ? xml_element(*block, "AccessKeyId") : std::nullopt;
  std::optional<std::string> secret = block ? xml_element(*block, "SecretAccessKey") : std::nullopt;
  if (!key || !secret) return Error::authentication("STS answered without credentials");
  Credentials credentials{std::move(*key), std::move(*secret), xml_element(*block, "SessionToken"), std::nullopt};
  if (auto expiration = xml_element(*block, "Expiration")) {
    Result<Clock::time_point> expiry = expiry_of(*expiration, "STS");
    if (!expiry) return std::move(expiry).error();
    credentials.expiration = *expiry;
  }
  return credentials;
}

Error sts_error(std::string_view operation, const http::HttpResponse& reply) {
  const std::string body = reply.text();
  std::string text = "STS " + std::string(operation) + " failed (" + http::status_display(reply.status()) + ")";
  if (auto code = xml_element(body, "Code")) text += ": " + *code;
  if (auto message = xml_element(body, "Message")) text += ": " + *message;
  return Error::authentication(std::move(text));
}

Task<SourceResult> web_identity_credentials(const SourceContext& context, std::string token_file, std::string role_arn,
                                            std::optional<std::string> session_name) {
  Result<std::string> token = read_small_file(token_file);
  if (!token) co_return Error::configuration("The web identity token file could not be read: " + token.error().message());
  std::string body = form_urlencode({{"Action", "AssumeRoleWithWebIdentity"},
                                     {"Version", kStsVersion},
                                     {"RoleArn", role_arn},
                                     {"RoleSessionName", session_name_or_default(std::move(session_name))},
                                     {"WebIdentityToken", trimmed(std::move(*token))}});
  std::string operation = "AssumeRoleWithWebIdentity";
  Result<Credentials> credentials = co_await call_sts(context, std::move(operation), std::move(body), std::nullopt);
  if (!credentials) co_return std::move(credentials).error();
  co_return std::optional(std::move(*credentials));
}

Task<SourceResult> assume_role_credentials(const SourceContext& context, Credentials source, std::string role_arn,
                                           std::optional<std::string> session_name,
                                           std::optional<std::string> external_id) {
  const std::string session = session_name_or_default(std::move(session_name));
  std::string body = form_urlencode({{"Action", "AssumeRole"},
                                     {"Version", kStsVersion},
                                     {"RoleArn", role_arn},
                                     {"RoleSessionName", session}});
  if (external_id) body += "&ExternalId=" + form_urlencode_component(*external_id);
  std::string operation = "AssumeRole";
  Result<Credentials> credentials = co_await call_sts(context, std::move(operation), std::move(body), std::move(source));
  if (!credentials) co_return std::move(credentials).error();
  co_return std::optional(std::move(*credentials));
}

Task<SourceResult> sso_credentials(const SourceContext& context, const ProfileFiles& files, const Profile& profile,
                                   std::string profile_name) {
  auto account = profile.get("sso_account_id");
  auto role = profile.get("sso_role_name");
  std::optional<std::string> start_url;
  std::optional<std::string> sso_region;
  std::string cache_key;
  if (auto session_name = profile.get("sso_session")) {
    const Profile* session = files.sso_session(*session_name);
    if (session == nullptr) {
      co_return Error::configuration("The AWS profile '" + profile_name + "' names the sso-session '" +
                                     std::string(*session_name) + "', which is not in " + files.config_path);
    }
    if (auto value = session->get("sso_start_url")) start_url = std::string(*value);
    if (auto value = session->get("sso_region")) sso_region = std::string(*value);
    cache_key = std::string(*session_name);
  } else {
    if (auto value = profile.get("sso_start_url")) start_url = std::string(*value);
    if (auto value = profile.get("sso_region")) sso_region = std::string(*value);
    if (start_url) cache_key = *start_url;
  }
  if (!start_url && !account && !role) co_return std::optional<Credentials>{};
  if (!start_url || !sso_region || !account || !role) {
    co_return Error::configuration("The AWS profile '" + profile_name +
                                   "' needs sso_start_url, sso_region, sso_account_id and sso_role_name");
  }
  const std::string cache_file = expand_home("~/.aws/sso/cache/", context.env) + to_hex(sha1(cache_key)) + ".json";
  std::optional<std::string> cached = read_whole_file(cache_file);
  Result<SsoCachedToken> token = cached ? json::read<SsoCachedToken>(*cached) : Result<SsoCachedToken>(Error::json(""));
  if (!token) {
    co_return Error::authentication("No SSO token for the AWS profile '" + profile_name + "' in " + cache_file +
                                    "; run \"aws sso login --profile " + profile_name + "\"");
  }
  // Older AWS CLI versions wrote the expiry with a "UTC" suffix instead of "Z".
  std::string expires_at = token->expires_at;
  if (expires_at.ends_with("UTC")) expires_at.replace(expires_at.size() - 3, 3, "Z");
  const std::optional<std::int64_t> expires = parse_rfc3339(expires_at);
  const std::int64_t now_seconds =
      std::chrono::floor<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  if (!expires || *expires <= now_seconds) {
    co_return Error::authentication("The SSO token of the AWS profile '" + profile_name + "' has expired; run \"aws sso login --profile " +
                                    profile_name + "\"");
  }

  std::string endpoint;
  if (std::optional<std::string> configured = non_empty(context.env, "AWS_ENDPOINT_URL_SSO")) {
    Result<std::string> checked = configured_endpoint(*configured, "SSO endpoint URL");
    if (!checked) co_return std::move(checked).error();
    endpoint = std::move(*checked);
    while (endpoint.ends_with('/')) endpoint.pop_back();
  } else {
    Result<std::string> host = service_host("portal.sso", *sso_region);
    if (!host) co_return std::move(host).error();
    endpoint = "https://" + *host;
  }
  std::string url = endpoint + "/federation/credentials?role_name=" + percent_encode_query_value(*role) +
                    "&account_id=" + percent_encode_query_value(*account);
  http::HttpHeaders headers{{"x-amz-sso_bearer_token", token->access_token}};
  Result<http::HttpResponse> reply = co_await context.http->get(std::move(url), std::move(headers));
  if (!reply) co_return Error::authentication("AWS SSO GetRoleCredentials failed: " + reply.error().message());
  if (!reply->is_success()) {
    co_return Error::authentication("AWS SSO GetRoleCredentials failed (" + http::status_display(reply->status()) + ")");
  }
  Result<SsoCredentialsReply> parsed = json::read<SsoCredentialsReply>(reply->body());
  if (!parsed) co_return Error::authentication("AWS SSO GetRoleCredentials answered without credentials");
  SsoRoleCredentials& role_credentials = parsed->role_credentials;
  Credentials credentials{std::move(role_credentials.access_key_id), std::move(role_credentials.secret_access_key),
                          std::move(role_credentials.session_token), std::nullopt};
  if (role_credentials.expiration) {
    // Milliseconds since the epoch: bounded in seconds, as a count past 2262 would wrap the clock.
    credentials.expiration = auth::bounded_expiry(*role_credentials.expiration / 1000, Clock::now());
  }
  co_return std::optional(std::move(credentials));
}

Task<SourceResult> container_credentials(const SourceContext& context) {
  std::string url;
  if (std::optional<std::string> relative = non_empty(context.env, "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI")) {
    // Only a path: text that could name another host ("@evil", "//evil") is refused.
    if (!relative->starts_with('/') || relative->starts_with("//") || relative->find('@') != std::string::npos) {
      co_return Error::configuration("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI must be a path beginning with \"/\"");
    }
    url = std::string(kDefaultContainerHost) + *relative;
  } else if (std::optional<std::string> full = non_empty(context.env, "AWS_CONTAINER_CREDENTIALS_FULL_URI")) {
    std::optional<std::string> allowed = allowed_container_url(*full);
    if (!allowed) {
      co_return Error::configuration(
          "AWS_CONTAINER_CREDENTIALS_FULL_URI must be https, or http on a loopback or container-agent address");
    }
    url = std::move(*allowed);
  } else {
    co_return std::optional<Credentials>{};
  }
  http::HttpHeaders headers;
  std::optional<std::string> token;
  if (std::optional<std::string> file = non_empty(context.env, "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE")) {
    Result<std::string> text = read_small_file(*file);
    if (!text) co_return Error::configuration("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE could not be read: " + text.error().message());
    token = trimmed(std::move(*text));
  } else {
    token = non_empty(context.env, "AWS_CONTAINER_AUTHORIZATION_TOKEN");
  }
  if (token) headers.set("Authorization", std::move(*token));
  Result<http::HttpResponse> reply = co_await context.metadata_http->get(std::move(url), std::move(headers));
  if (!reply) co_return Error::authentication("The container credentials endpoint failed: " + reply.error().message());
  if (!reply->is_success()) {
    co_return Error::authentication("The container credentials endpoint answered " + http::status_display(reply->status()));
  }
  Result<Credentials> credentials = from_metadata(reply->body(), "container credentials endpoint");
  if (!credentials) co_return std::move(credentials).error();
  co_return std::optional(std::move(*credentials));
}

Task<SourceResult> instance_metadata_credentials(const SourceContext& context) {
  if (std::optional<std::string> disabled = context.env("AWS_EC2_METADATA_DISABLED")) {
    if (ascii_lowercase(*disabled) == "true") co_return std::optional<Credentials>{};
  }
  std::string endpoint = context.env("AWS_EC2_METADATA_SERVICE_ENDPOINT").value_or(std::string(kDefaultMetadataEndpoint));
  {
    Result<std::string> checked = configured_endpoint(endpoint, "AWS_EC2_METADATA_SERVICE_ENDPOINT");
    if (!checked) co_return std::move(checked).error();
    endpoint = std::move(*checked);
  }
  while (endpoint.ends_with('/')) endpoint.pop_back();

  // A service that does not answer means "not on EC2": the chain goes on (and ends) quietly.
  http::HttpRequest token_request;
  token_request.method = "PUT";
  token_request.url = endpoint + "/latest/api/token";
  token_request.headers.set("X-aws-ec2-metadata-token-ttl-seconds", "21600");
  Result<http::HttpResponse> token = co_await context.metadata_http->send(std::move(token_request));
  if (!token || !token->is_success()) co_return std::optional<Credentials>{};
  const std::string session = trimmed(token->body());

  const std::string roles_url = endpoint + "/latest/meta-data/iam/security-credentials/";
  std::string url = roles_url;
  http::HttpHeaders headers{{"X-aws-ec2-metadata-token", session}};
  Result<http::HttpResponse> roles = co_await context.metadata_http->get(std::move(url), headers);
  if (!roles || !roles->is_success()) co_return std::optional<Credentials>{};
  std::string role = trimmed(roles->body());
  role = role.substr(0, role.find('\n'));
  if (role.empty()) co_return std::optional<Credentials>{};

  url = roles_url + percent_encode_path_segment(role);
  Result<http::HttpResponse> reply = co_await context.metadata_http->get(std::move(url), headers);
  if (!reply) co_return Error::authentication("The EC2 instance metadata service failed: " + reply.error().message());
  if (!reply->is_success()) {
    co_return Error::authentication("The EC2 instance metadata service answered " + http::status_display(reply->status()));
  }
  Result<Credentials> credentials = from_metadata(reply->body(), "EC2 instance metadata service");
  if (!credentials) co_return std::move(credentials).error();
  co_return std::optional(std::move(*credentials));
}

}  // namespace vantor::aws
