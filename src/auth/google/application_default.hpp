// Finding Google credentials the way Google's own libraries do (application default
// credentials), for a TokenSource of cloud-platform tokens:
//   1. the file that GOOGLE_APPLICATION_CREDENTIALS names (an error when it cannot be used);
//   2. gcloud's application-default file: $CLOUDSDK_CONFIG/application_default_credentials.json,
//      else $HOME/.config/gcloud/application_default_credentials.json;
//   3. the metadata server, on a Google Cloud machine only (told by the machine's product name,
//      so nothing is probed elsewhere);
//   4. the gcloud command on PATH, when gcloud's configuration directory (the one of step 2) exists.
// Variables are read through `env` only. Nothing is sent and nothing is run here: the first token
// is asked for on first use.
#pragma once

#include <memory>
#include <string>

#include "auth/google/token_source.hpp"
#include "core/result.hpp"
#include "interfaces/env.hpp"

namespace vantor::google_auth {

struct DiscoveryOptions {
  // The machine's product name, "Google Compute Engine" on Google Cloud.
  std::string product_name_file = "/sys/class/dmi/id/product_name";
};

// The token source of the first credentials found; an error naming the fault (a named file that
// is missing or malformed) or saying that none were found.
Result<std::shared_ptr<TokenSource>> application_default_credentials(const EnvLookup& env,
                                                                     const DiscoveryOptions& options = {});

// The token source of one credentials file (service account key or authorized user).
Result<std::shared_ptr<TokenSource>> credentials_from_file(const std::string& path);

}  // namespace vantor::google_auth
