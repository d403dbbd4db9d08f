// The signed assertion by which a service account asks Google for an access token (RFC 7523's
// JWT bearer grant): an RS256 JSON Web Token, signed with the account's private key.
//
//   Result<std::string> jwt = google_auth::service_account_assertion(key, kCloudPlatformScope,
//                                                                    token_uri, Clock::now());
//   form: grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer&assertion=<jwt>
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "auth/google/credentials.hpp"
#include "core/result.hpp"

namespace vantor::google_auth {

inline constexpr std::string_view kJwtBearerGrant = "urn:ietf:params:oauth:grant-type:jwt-bearer";
// How long an assertion is valid: the most Google accepts.
inline constexpr std::chrono::seconds kAssertionLifetime{3600};

// header {"alg":"RS256","typ":"JWT","kid":<private_key_id>} and claims {"iss":<client_email>,
// "scope":<scope>,"aud":<token endpoint>,"iat":<now>,"exp":<now + lifetime>}, each compact JSON in
// base64url, then the RSA-SHA256 signature of "<header>.<claims>". A key that is not an RSA
// private key in PEM is a Configuration error (the key itself is never quoted).
Result<std::string> service_account_assertion(const ServiceAccountKey& key, std::string_view scope,
                                              std::string_view audience, std::chrono::system_clock::time_point now);

}  // namespace vantor::google_auth
