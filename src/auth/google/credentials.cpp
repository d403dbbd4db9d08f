#include "auth/google/credentials.hpp"

#include <boost/url/parse.hpp>

#include "json/json.hpp"

namespace vantor::google_auth {
namespace {

struct CredentialType {
  std::optional<std::string> type;
};
VANTOR_JSON_RECORD(CredentialType, (type))

template <class File>
Result<CredentialFile> read_file_as(std::string_view text, std::string_view what) {
  Result<File> file = json::read<File>(text);
  if (!file) return Error::configuration("Invalid " + std::string(what) + " file: " + file.error().message());
  if (auto endpoint = token_endpoint(file->token_uri); !endpoint) return std::move(endpoint).error();
  return CredentialFile(std::move(*file));
}

}  // namespace

Result<std::string> token_endpoint(const std::optional<std::string>& token_uri) {
  if (!token_uri) return std::string(kGoogleTokenUri);
  auto parsed = boost::urls::parse_absolute_uri(*token_uri);
  if (!parsed || parsed->scheme_id() != boost::urls::scheme::https || parsed->encoded_host().empty()) {
    return Error::configuration("Invalid credentials file: its token_uri must be an https URL");
  }
  return *token_uri;
}

Result<CredentialFile> parse_credential_file(std::string_view text) {
  Result<CredentialType> kind = json::read<CredentialType>(text);
  if (!kind) return Error::configuration("Invalid credentials file: " + kind.error().message());
  if (!kind->type) return Error::configuration("Invalid credentials file: it has no \"type\"");
  if (*kind->type == "service_account") return read_file_as<ServiceAccountKey>(text, "service account key");
  if (*kind->type == "authorized_user") return read_file_as<AuthorizedUser>(text, "authorized user");
  return Error::configuration("Unsupported credentials type \"" + *kind->type +
                              "\": only service_account and authorized_user files are supported");
}

}  // namespace vantor::google_auth
