// AWS credentials: the key pair, the session token of temporary credentials and their expiry.
//
// Never printed: only the access key id (which is not a secret and names the key in AWS's own
// error replies) may appear in a message; describe() shows nothing else.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vantor::aws {

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
  // None: long-term credentials that do not expire.
  std::optional<std::chrono::system_clock::time_point> expiration;

  friend bool operator==(const Credentials&, const Credentials&) = default;
};

}  // namespace vantor::aws
