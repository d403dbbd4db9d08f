#include "auth/google/application_default.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "auth/google/credentials.hpp"
#include "auth/google/issuers.hpp"
#include "core/text_files.hpp"

namespace vantor::google_auth {
namespace {

constexpr std::string_view kCredentialsVariable = "GOOGLE_APPLICATION_CREDENTIALS";
constexpr std::string_view kWellKnownFile = "application_default_credentials.json";

std::shared_ptr<TokenSource> source_of(std::unique_ptr<TokenIssuer> issuer) {
  return std::make_shared<TokenSource>(std::move(issuer));
}

std::optional<std::string> non_empty(const EnvLookup& env, std::string_view name) {
  std::optional<std::string> value = env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// gcloud's configuration directory: $CLOUDSDK_CONFIG, else $HOME/.config/gcloud.
std::optional<std::filesystem::path> gcloud_config_dir(const EnvLookup& env) {
  if (std::optional<std::string> config = non_empty(env, "CLOUDSDK_CONFIG")) return std::filesystem::path(*config);
  if (std::optional<std::string> home = non_empty(env, "HOME")) {
    return std::filesystem::path(*home) / ".config" / "gcloud";
  }
  return std::nullopt;
}

std::optional<std::string> well_known_file(const std::optional<std::filesystem::path>& config_dir) {
  if (!config_dir) return std::nullopt;
  std::filesystem::path file = *config_dir / kWellKnownFile;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  return file.string();
}

bool on_google_cloud(const DiscoveryOptions& options) {
  std::ifstream file(options.product_name_file);
  std::string product;
  std::getline(file, product);
  return product.starts_with("Google");
}

// An executable "gcloud" in a directory of PATH; empty and relative entries (which would run
// whatever lies in the current directory) are passed over.
std::optional<std::string> gcloud_on_path(const EnvLookup& env) {
  std::optional<std::string> path = env("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (entry.empty() || entry.front() != '/') continue;
    const std::string candidate = (std::filesystem::path(entry) / "gcloud").string();
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace

Result<std::shared_ptr<TokenSource>> credentials_from_file(const std::string& path) {
  Result<std::string> text = read_small_file(path);
  if (!text) return std::move(text).error();
  Result<CredentialFile> file = parse_credential_file(*text);
  if (!file) return Error::configuration(file.error().message() + " (" + path + ")");
  Result<std::unique_ptr<TokenIssuer>> issuer =
      std::holds_alternative<ServiceAccountKey>(*file)
          ? service_account_issuer(std::get<ServiceAccountKey>(std::move(*file)))
          : authorized_user_issuer(std::get<AuthorizedUser>(std::move(*file)));
  if (!issuer) return std::move(issuer).error();
  return source_of(std::move(*issuer));
}

Result<std::shared_ptr<TokenSource>> application_default_credentials(const EnvLookup& env,
                                                                     const DiscoveryOptions& options) {
  if (std::optional<std::string> named = non_empty(env, kCredentialsVariable)) return credentials_from_file(*named);
  const std::optional<std::filesystem::path> config_dir = gcloud_config_dir(env);
  if (std::optional<std::string> file = well_known_file(config_dir)) return credentials_from_file(*file);
  if (on_google_cloud(options)) {
    Result<std::unique_ptr<TokenIssuer>> issuer = metadata_issuer();
    if (!issuer) return std::move(issuer).error();
    return source_of(std::move(*issuer));
  }
  // gcloud that has never been set up (no configuration directory) has no account to lend.
  std::error_code ec;
  if (config_dir && std::filesystem::is_directory(*config_dir, ec)) {
    if (std::optional<std::string> gcloud = gcloud_on_path(env)) return source_of(gcloud_issuer(std::move(*gcloud)));
  }
  return Error::configuration(
      "No Google credentials found: GOOGLE_APPLICATION_CREDENTIALS is not set, there is no application default "
      "credentials file, this is not a Google Cloud machine and no configured gcloud is on PATH");
}

}  // namespace vantor::google_auth
