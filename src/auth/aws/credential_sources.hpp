// The sources of the standard AWS credential chain, each on its own. A source answers
//   - credentials,
//   - std::nullopt when it is not set up (the chain goes on to the next), or
//   - an Error when it is set up but fails (the chain stops: a configured source that cannot
//     deliver must not be silently replaced by another identity).
// Assembled in order by credential_chain.hpp.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/aws/credentials.hpp"
#include "auth/aws/profile_files.hpp"
#include "core/result.hpp"
#include "http/http_client.hpp"
#include "interfaces/env.hpp"
#include "runtime/task.hpp"

namespace vantor::aws {

using SourceResult = Result<std::optional<Credentials>>;

struct SourceContext {
  EnvLookup env;
  std::string region;                       // for STS
  std::shared_ptr<http::HttpClient> http;   // STS and SSO
  std::shared_ptr<http::HttpClient> metadata_http;  // container and instance metadata: short time-outs
  std::chrono::nanoseconds process_timeout{std::chrono::seconds(60)};
};

// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN. One key without the other is
// Error::Configuration.
SourceResult environment_credentials(const EnvLookup& env);

// A profile's own keys: aws_access_key_id, aws_secret_access_key, aws_session_token.
SourceResult static_profile_credentials(const Profile& profile, std::string_view name);

// STS AssumeRoleWithWebIdentity with the token read from `token_file`.
Task<SourceResult> web_identity_credentials(const SourceContext& context, std::string token_file, std::string role_arn,
                                            std::optional<std::string> session_name);

// STS AssumeRole signed with `source`.
Task<SourceResult> assume_role_credentials(const SourceContext& context, Credentials source, std::string role_arn,
                                           std::optional<std::string> session_name,
                                           std::optional<std::string> external_id);

// The role credentials of an SSO profile (sso_account_id, sso_role_name and either sso_session or
// sso_start_url/sso_region), from the token that "aws sso login" cached.
Task<SourceResult> sso_credentials(const SourceContext& context, const ProfileFiles& files, const Profile& profile,
                                   std::string profile_name);

// AWS_CONTAINER_CREDENTIALS_RELATIVE_URI / _FULL_URI with the optional authorization token.
Task<SourceResult> container_credentials(const SourceContext& context);

// IMDSv2 of EC2; nothing when AWS_EC2_METADATA_DISABLED is "true" or the service does not answer.
Task<SourceResult> instance_metadata_credentials(const SourceContext& context);

// The STS endpoint: AWS_ENDPOINT_URL_STS, else AWS_ENDPOINT_URL, else the region's.
Result<std::string> sts_endpoint(const SourceContext& context);

// The credentials of an STS reply body (AssumeRole / AssumeRoleWithWebIdentity XML).
Result<Credentials> parse_sts_credentials(std::string_view xml);

// An STS error reply as an Error::Authentication: "<operation> failed: <Code>: <Message>".
Error sts_error(std::string_view operation, const http::HttpResponse& reply);

}  // namespace vantor::aws
