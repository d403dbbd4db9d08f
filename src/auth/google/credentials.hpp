// Google credential files: the service-account key that the Cloud console hands out, and the
// authorized-user file that "gcloud auth application-default login" writes. Both are JSON with a
// "type" member; any other type is refused.
//
//   Result<google_auth::CredentialFile> file = google_auth::parse_credential_file(text);
//
// Secrets (the private key, the client secret, the refresh token) are never quoted in an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"
#include "json/declare.hpp"

namespace vantor::google_auth {

// Where Google's OAuth tokens are issued, for files that do not name their own endpoint.
inline constexpr std::string_view kGoogleTokenUri = "https://oauth2.googleapis.com/token";

struct ServiceAccountKey {
  std::string client_email;
  std::string private_key;  // PEM, PKCS #8
  std::optional<std::string> private_key_id;
  std::optional<std::string> token_uri;
};
VANTOR_JSON_RECORD(ServiceAccountKey, (client_email, private_key, private_key_id, token_uri))

struct AuthorizedUser {
  std::string client_id;
  std::string client_secret;
  std::string refresh_token;
  std::optional<std::string> token_uri;
};
VANTOR_JSON_RECORD(AuthorizedUser, (client_id, client_secret, refresh_token, token_uri))

using CredentialFile = std::variant<ServiceAccountKey, AuthorizedUser>;

// The file's record by its "type" ("service_account", "authorized_user"). Errors are
// Configuration errors naming what is wrong (a missing member, an unsupported type, a token
// endpoint that is not https).
Result<CredentialFile> parse_credential_file(std::string_view text);

// The token endpoint of a file: its own "token_uri" (which must be an https URL: the assertion or
// refresh token sent there is a credential), else Google's.
Result<std::string> token_endpoint(const std::optional<std::string>& token_uri);

}  // namespace vantor::google_auth
