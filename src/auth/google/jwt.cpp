#include "auth/google/jwt.hpp"

#include <cstdint>
#include <memory>
#include <optional>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "json/json.hpp"
#include "core/base64.hpp"

namespace vantor::google_auth {
namespace {

struct JwtHeader {
  std::string alg = "RS256";
  std::string typ = "JWT";
  std::optional<std::string> kid;
};
VANTOR_JSON_RECORD(JwtHeader, (alg, typ, kid))

struct JwtClaims {
  std::string iss;
  std::string scope;
  std::string aud;
  std::int64_t iat = 0;
  std::int64_t exp = 0;
};
VANTOR_JSON_RECORD(JwtClaims, (iss, scope, aud, iat, exp))

struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeContext {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct FreeBio {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

Error bad_key() { return Error::configuration("Invalid service account key: its private_key is not an RSA key in PEM"); }

Result<std::string> sign_rs256(const std::string& pem, std::string_view data) {
  std::unique_ptr<BIO, FreeBio> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return bad_key();
  // No passphrase callback: a key file with an encrypted key is refused, never prompted for.
  std::unique_ptr<EVP_PKEY, FreeKey> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")));
  if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) return bad_key();
  std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
  std::size_t size = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size, bytes, data.size()) != 1) {
    return bad_key();
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, bytes, data.size()) != 1) {
    return bad_key();
  }
  signature.resize(size);
  return signature;
}

}  // namespace

Result<std::string> service_account_assertion(const ServiceAccountKey& key, std::string_view scope,
                                              std::string_view audience, std::chrono::system_clock::time_point now) {
  const std::int64_t issued = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  JwtHeader header;
  header.kid = key.private_key_id;
  const JwtClaims claims{key.client_email, std::string(scope), std::string(audience), issued,
                         issued + kAssertionLifetime.count()};
  std::string signed_part = base64url_encode(json::write(header)) + "." + base64url_encode(json::write(claims));
  Result<std::string> signature = sign_rs256(key.private_key, signed_part);
  if (!signature) return std::move(signature).error();
  return signed_part + "." + base64url_encode(*signature);
}

}  // namespace vantor::google_auth
