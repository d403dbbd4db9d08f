// Google credentials: credential files, the service-account JWT, token replies, the token cache
// and its single request for everyone waiting, discovery of the application default credentials,
// and running gcloud.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "auth/google/application_default.hpp"
#include "auth/google/credentials.hpp"
#include "auth/google/issuers.hpp"
#include "auth/google/jwt.hpp"
#include "auth/google/token_source.hpp"
#include "auth/run_program.hpp"
#include "json/json.hpp"
#include "providers/chat/vertex.hpp"
#include "runtime/runtime.hpp"
#include "core/base64.hpp"
#include "test_environment.hpp"

namespace vantor {
namespace {

using vantor::testing::env_of;
using vantor::testing::TempDir;

using namespace google_auth;
using namespace std::chrono_literals;

// ---- fixtures

// A fresh RSA key as PKCS #8 PEM, made for the test run (no key is kept in the tree).
std::string make_rsa_pem() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

const std::string& rsa_pem() {
  static const std::string pem = make_rsa_pem();
  return pem;
}

std::string base64url_decode(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4 != 0) text += '=';
  Result<std::string> bytes = base64_decode(text);
  return bytes ? *bytes : "<not base64url>";
}

bool verifies(const std::string& pem, std::string_view data, const std::string& signature) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool ok = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                   reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  BIO_free(bio);
  return ok;
}

std::string service_account_json(std::string_view extra = {}) {
  JsonValue file = {{"type", "service_account"},
                    {"project_id", "p1-project"},
                    {"private_key_id", "key-1"},
                    {"private_key", rsa_pem()},
                    {"client_email", "sa@p1-project.iam.gserviceaccount.com"}};
  std::string text = json::write_value(file);
  if (!extra.empty()) text.insert(text.size() - 1, "," + std::string(extra));
  return text;
}

// ---- credential files

TEST(GoogleCredentials, FilesByTheirType) {
  Result<CredentialFile> key = parse_credential_file(service_account_json());
  ASSERT_TRUE(key) << key.error().to_string();
  ASSERT_TRUE(std::holds_alternative<ServiceAccountKey>(*key));
  EXPECT_EQ(std::get<ServiceAccountKey>(*key).client_email, "sa@p1-project.iam.gserviceaccount.com");
  EXPECT_EQ(std::get<ServiceAccountKey>(*key).private_key_id, std::optional<std::string>("key-1"));

  Result<CredentialFile> user = parse_credential_file(
      R"({"client_id":"id.apps.googleusercontent.com","client_secret":"s3cret","refresh_token":"1//r3fresh",)"
      R"("type":"authorized_user","quota_project_id":"q"})");
  ASSERT_TRUE(user) << user.error().to_string();
  ASSERT_TRUE(std::holds_alternative<AuthorizedUser>(*user));
  EXPECT_EQ(std::get<AuthorizedUser>(*user).refresh_token, "1//r3fresh");
  EXPECT_EQ(token_endpoint(std::nullopt).value(), "https://oauth2.googleapis.com/token");
  EXPECT_EQ(token_endpoint("https://oauth2.example/token").value(), "https://oauth2.example/token");
}

TEST(GoogleCredentials, FaultyFilesAreConfigurationErrorsThatQuoteNoSecret) {
  struct Case {
    std::string name;
    std::string text;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{", "Invalid credentials file"},
      {"no type", R"({"client_email":"a"})", "it has no \"type\""},
      {"an unsupported type", R"({"type":"external_account","audience":"x"})", "Unsupported credentials type \"external_account\""},
      {"a key without its private key", R"({"type":"service_account","client_email":"a"})", "missing field `private_key`"},
      {"a user without a refresh token", R"({"type":"authorized_user","client_id":"i","client_secret":"TOPSECRET"})",
       "missing field `refresh_token`"},
      {"a plain-HTTP token endpoint", service_account_json(R"("token_uri":"http://oauth2.googleapis.com/token")"),
       "token_uri must be an https URL"},
      {"a token endpoint that is no URL", service_account_json(R"("token_uri":"oauth2.googleapis.com")"), "https URL"},
  };
  for (const Case& c : cases) {
    Result<CredentialFile> file = parse_credential_file(c.text);
    ASSERT_FALSE(file) << c.name;
    EXPECT_EQ(file.error().kind(), ErrorKind::Configuration) << c.name;
    EXPECT_NE(file.error().message().find(c.says), std::string::npos) << c.name << ": " << file.error().message();
    EXPECT_EQ(file.error().message().find("TOPSECRET"), std::string::npos) << c.name;
    EXPECT_EQ(file.error().message().find("PRIVATE KEY"), std::string::npos) << c.name;
  }
}

// ---- the service-account assertion

TEST(GoogleCredentials, AssertionHeaderClaimsAndSignature) {
  Result<CredentialFile> file = parse_credential_file(service_account_json());
  ASSERT_TRUE(file);
  const auto now = Clock::time_point(std::chrono::seconds(1700000000));
  Result<std::string> jwt = service_account_assertion(std::get<ServiceAccountKey>(*file), kCloudPlatformScope,
                                                      "https://oauth2.googleapis.com/token", now);
  ASSERT_TRUE(jwt) << jwt.error().to_string();
  const std::size_t first = jwt->find('.');
  const std::size_t second = jwt->find('.', first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(jwt->find_first_of("+/="), std::string::npos) << "base64url without padding";
  EXPECT_EQ(base64url_decode(jwt->substr(0, first)), R"({"alg":"RS256","typ":"JWT","kid":"key-1"})");
  EXPECT_EQ(base64url_decode(jwt->substr(first + 1, second - first - 1)),
            R"({"iss":"sa@p1-project.iam.gserviceaccount.com","scope":"https://www.googleapis.com/auth/cloud-platform",)"
            R"("aud":"https://oauth2.googleapis.com/token","iat":1700000000,"exp":1700003600})");
  const std::string signature = base64url_decode(jwt->substr(second + 1));
  EXPECT_EQ(signature.size(), 256u);
  EXPECT_TRUE(verifies(rsa_pem(), std::string_view(*jwt).substr(0, second), signature));
  EXPECT_FALSE(verifies(rsa_pem(), std::string_view(*jwt).substr(0, second - 1), signature));
}

TEST(GoogleCredentials, KeysThatCannotSignAreRefused) {
  EVP_PKEY* ec_key = EVP_EC_gen("P-256");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, ec_key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const std::string ec_pem(data, static_cast<std::size_t>(BIO_get_mem_data(bio, &data)));
  BIO_free(bio);
  EVP_PKEY_free(ec_key);
  for (const std::string& pem : {std::string("not a key"), ec_pem, rsa_pem().substr(0, 200)}) {
    ServiceAccountKey key{"sa@x", pem, std::nullopt, std::nullopt};
    Result<std::string> jwt = service_account_assertion(key, kCloudPlatformScope, "https://a/token", Clock::now());
    ASSERT_FALSE(jwt);
    EXPECT_EQ(jwt.error().kind(), ErrorKind::Configuration);
    EXPECT_EQ(jwt.error().message().find("BEGIN"), std::string::npos);
  }
}

// ---- token replies

TEST(GoogleCredentials, TokenReplies) {
  const auto now = Clock::time_point(std::chrono::seconds(1000));
  Result<AccessToken> token =
      parse_token_response(R"({"access_token":"ya29.a0","expires_in":3599,"token_type":"Bearer"})", now);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->value, "ya29.a0");
  EXPECT_EQ(token->expires_at, now + 3599s);
  EXPECT_EQ(parse_token_response(R"({"access_token":"t"})", now)->expires_at, now + 3600s);
  EXPECT_EQ(parse_token_response(R"({"access_token":"t","expires_in":18446744073709551615})", now)->expires_at, now + 12h);
  for (std::string body : {R"({"access_token":""})", R"({"access_token":"a\r\nX-Injected: 1"})", R"({"expires_in":1})",
                           R"({"access_token":"a b"})"}) {
    EXPECT_FALSE(parse_token_response(body, now)) << body;
  }

  const auto in_2023 = Clock::time_point(std::chrono::seconds(1699990000));
  Result<AccessToken> helper = parse_config_helper(
      R"({"configuration":{"active_configuration":"default"},"credential":{"access_token":"ya29.g",)"
      R"("token_expiry":"2023-11-14T22:13:20Z"},"sentinels":{}})",
      in_2023);
  ASSERT_TRUE(helper);
  EXPECT_EQ(helper->value, "ya29.g");
  EXPECT_EQ(helper->expires_at, Clock::time_point(std::chrono::seconds(1700000000)));
  EXPECT_EQ(parse_config_helper(R"({"credential":{"access_token":"t","token_expiry":"2023-11-14T22:13:20.123456Z"}})", in_2023)
                ->expires_at,
            Clock::time_point(std::chrono::seconds(1700000000)));
  EXPECT_EQ(parse_config_helper(R"({"credential":{"access_token":"t","token_expiry":"soon"}})", now)->expires_at, now + 10min);
  EXPECT_EQ(parse_config_helper(R"({"credential":{"access_token":"t","token_expiry":"2999-01-01T00:00:00Z"}})", in_2023)
                ->expires_at,
            in_2023 + 12h);
  // Before the clock's range: read in seconds, it is simply past (the token expired), not a wrapped time.
  EXPECT_EQ(parse_config_helper(R"({"credential":{"access_token":"t","token_expiry":"1600-01-01T00:00:00Z"}})", in_2023)
                ->expires_at,
            in_2023);
  EXPECT_FALSE(parse_config_helper("ERROR: (gcloud) You do not currently have an active account selected.", now));
}

// ---- the token cache

struct IssuerLog {
  std::atomic<int> requests{0};
  std::atomic<bool> fail{false};
  std::atomic<long> clock_seconds{1'000'000};
  std::chrono::milliseconds delay{30};
  Clock::time_point now() const { return Clock::time_point(std::chrono::seconds(clock_seconds.load())); }
};

class CountingIssuer final : public TokenIssuer {
 public:
  explicit CountingIssuer(std::shared_ptr<IssuerLog> log) : log_(std::move(log)) {}
  Task<Result<AccessToken>> issue() const override {
    const int n = ++log_->requests;
    co_await sleep(log_->delay);
    if (log_->fail) co_return Error::authentication("refused " + std::to_string(n));
    co_return AccessToken{"token-" + std::to_string(n), log_->now() + 3600s};
  }

 private:
  std::shared_ptr<IssuerLog> log_;
};

std::shared_ptr<TokenSource> counting_source(const std::shared_ptr<IssuerLog>& log) {
  return std::make_shared<TokenSource>(std::make_unique<CountingIssuer>(log), [log] { return log->now(); });
}

// Asks `source` `callers` times at once; the texts of the answers.
std::vector<std::string> ask_together(Runtime& runtime, const std::shared_ptr<TokenSource>& source, int callers) {
  std::mutex mutex;
  std::vector<std::string> answers;
  for (int i = 0; i < callers; ++i) {
    runtime.spawn(source->access_token(), [&](TaskOutcome<Result<std::string>> outcome) {
      std::lock_guard lock(mutex);
      const Result<std::string>& token = *outcome.value;
      answers.push_back(token ? *token : token.error().message());
    });
  }
  runtime.wait_until([&] {
    std::lock_guard lock(mutex);
    return answers.size() == static_cast<std::size_t>(callers);
  });
  return answers;
}

TEST(GoogleTokenSource, ManyCallersShareOneRequestAndItsToken) {
  Runtime runtime(RuntimeOptions{RuntimeOptions::Mode::MultiThread, 4});
  auto log = std::make_shared<IssuerLog>();
  auto source = counting_source(log);
  EXPECT_EQ(ask_together(runtime, source, 50), std::vector<std::string>(50, "token-1"));
  EXPECT_EQ(log->requests, 1);
  EXPECT_EQ(runtime.block_on(source->access_token()).value(), "token-1") << "fresh: from the cache";
  EXPECT_EQ(log->requests, 1);
}

TEST(GoogleTokenSource, RefreshedShortlyBeforeExpiry) {
  Runtime runtime(RuntimeOptions{RuntimeOptions::Mode::CurrentThread});
  auto log = std::make_shared<IssuerLog>();
  auto source = counting_source(log);
  EXPECT_EQ(runtime.block_on(source->access_token()).value(), "token-1");
  log->clock_seconds += 3600 - 5 * 60 - 1;  // just before the refresh margin
  EXPECT_EQ(runtime.block_on(source->access_token()).value(), "token-1");
  log->clock_seconds += 2;  // inside the margin
  EXPECT_EQ(ask_together(runtime, source, 5), std::vector<std::string>(5, "token-2"));
  EXPECT_EQ(log->requests, 2);
}

TEST(GoogleTokenSource, AFailureReachesEveryWaiterAndIsNotKept) {
  Runtime runtime(RuntimeOptions{RuntimeOptions::Mode::MultiThread, 2});
  auto log = std::make_shared<IssuerLog>();
  log->fail = true;
  auto source = counting_source(log);
  EXPECT_EQ(ask_together(runtime, source, 10), std::vector<std::string>(10, "refused 1"));
  log->fail = false;
  EXPECT_EQ(runtime.block_on(source->access_token()).value(), "token-2");
  EXPECT_EQ(log->requests, 2);
}

TEST(GoogleTokenSource, ACancelledCallerLeavesTheRequestToTheOthers) {
  Runtime runtime(RuntimeOptions{RuntimeOptions::Mode::MultiThread, 2});
  auto log = std::make_shared<IssuerLog>();
  log->delay = 200ms;
  auto source = counting_source(log);
  std::atomic<bool> cancelled{false};
  SpawnHandle first = runtime.spawn(source->access_token(), [&](TaskOutcome<Result<std::string>> outcome) {
    cancelled = outcome.cancelled();
  });
  std::this_thread::sleep_for(50ms);
  first.cancel();
  EXPECT_EQ(runtime.block_on(source->access_token()).value(), "token-1");
  runtime.wait_until([&] { return cancelled.load(); }, std::chrono::steady_clock::now() + 2s);
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(log->requests, 1);
}

// ---- discovery

constexpr std::string_view kConfigHelperScript =
    "#!/bin/sh\n"
    "printf '%s' '{\"credential\":{\"access_token\":\"ya29.from-gcloud\",\"token_expiry\":\"2999-01-01T00:00:00Z\"}}'\n";

TEST(GoogleCredentials, DiscoveryOrder) {
  TempDir dir;
  const std::string good = dir.write("good.json", service_account_json());
  const std::string bad = dir.write("bad.json", R"({"type":"service_account"})");
  const std::string home = (dir.path() / "home").string();
  const std::string config = (dir.path() / "config").string();
  const std::string google_machine = dir.write("product_google", "Google Compute Engine\n");
  const std::string other_machine = dir.write("product_other", "Standard PC (Q35 + ICH9, 2009)\n");
  DiscoveryOptions elsewhere{other_machine};

  // The named file comes first, and a faulty one is an error, not a reason to look further.
  dir.write("home/.config/gcloud/application_default_credentials.json", service_account_json());
  EXPECT_TRUE(application_default_credentials(env_of({{"GOOGLE_APPLICATION_CREDENTIALS", good}}), elsewhere));
  Result<std::shared_ptr<TokenSource>> faulty =
      application_default_credentials(env_of({{"GOOGLE_APPLICATION_CREDENTIALS", bad}, {"HOME", home}}), elsewhere);
  ASSERT_FALSE(faulty);
  EXPECT_NE(faulty.error().message().find("bad.json"), std::string::npos) << faulty.error().message();
  Result<std::shared_ptr<TokenSource>> missing = application_default_credentials(
      env_of({{"GOOGLE_APPLICATION_CREDENTIALS", (dir.path() / "nope.json").string()}}), elsewhere);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("nope.json"), std::string::npos);

  // Then gcloud's file: CLOUDSDK_CONFIG before HOME.
  EXPECT_TRUE(application_default_credentials(env_of({{"HOME", home}}), elsewhere));
  dir.write("config/application_default_credentials.json", "{broken");
  EXPECT_FALSE(application_default_credentials(env_of({{"CLOUDSDK_CONFIG", config}, {"HOME", home}}), elsewhere));
  EXPECT_TRUE(application_default_credentials(env_of({{"GOOGLE_APPLICATION_CREDENTIALS", ""}, {"HOME", home}}), elsewhere))
      << "an empty variable names no file";

  // Then the metadata server, only on a Google Cloud machine; then gcloud on PATH.
  EXPECT_TRUE(application_default_credentials(env_of({}), DiscoveryOptions{google_machine}));
  Result<std::shared_ptr<TokenSource>> none = application_default_credentials(env_of({{"PATH", "/nonexistent"}}), elsewhere);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), ErrorKind::Configuration);
  EXPECT_NE(none.error().message().find("No Google credentials found"), std::string::npos);

  dir.write("bin/gcloud", kConfigHelperScript, true);
  const std::string bin = (dir.path() / "bin").string();
  const std::string set_up = (dir.path() / "gcloud-config").string();
  EXPECT_FALSE(application_default_credentials(env_of({{"PATH", bin}, {"CLOUDSDK_CONFIG", set_up}}), elsewhere))
      << "gcloud never set up";
  std::filesystem::create_directories(set_up);
  EXPECT_FALSE(application_default_credentials(env_of({{"PATH", "bin"}, {"CLOUDSDK_CONFIG", set_up}}), elsewhere))
      << "relative PATH entries are skipped";
  Result<std::shared_ptr<TokenSource>> gcloud = application_default_credentials(
      env_of({{"PATH", "/nonexistent::" + bin}, {"CLOUDSDK_CONFIG", set_up}}), elsewhere);
  ASSERT_TRUE(gcloud) << gcloud.error().to_string();
  Runtime runtime(RuntimeOptions{RuntimeOptions::Mode::CurrentThread});
  EXPECT_EQ(runtime.block_on((*gcloud)->access_token()).value(), "ya29.from-gcloud");
}

TEST(GoogleCredentials, VertexSettingsFromTheEnvironment) {
  TempDir dir;
  const std::string key = dir.write("key.json", service_account_json());
  DiscoveryOptions elsewhere{(dir.path() / "no-product").string()};
  struct Case {
    std::map<std::string, std::string> env;
    std::string project;
    std::string location;
  };
  const std::vector<Case> cases = {
      {{{"VERTEX_PROJECT", "p"}}, "p", "us-central1"},
      {{{"GOOGLE_CLOUD_PROJECT", "a"}, {"VERTEX_PROJECT", "b"}, {"VERTEX_LOCATION", "europe-west4"}}, "a", "europe-west4"},
      {{{"GOOGLE_CLOUD_PROJECT", ""}, {"VERTEX_PROJECT", "b"}, {"GOOGLE_CLOUD_LOCATION", "asia-southeast1"},
        {"VERTEX_LOCATION", "x"}},
       "",
       "asia-southeast1"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> env = c.env;
    env["GOOGLE_APPLICATION_CREDENTIALS"] = key;
    Result<VertexConfig> config = VertexConfig::from_env(env_of(env), elsewhere);
    ASSERT_TRUE(config) << config.error().to_string();
    EXPECT_EQ(config->project, c.project);
    EXPECT_EQ(config->location, c.location);
    EXPECT_EQ(config->publisher, "google");
    EXPECT_EQ(config->model, std::nullopt);
    EXPECT_EQ(config->timeout, 300s);
    EXPECT_NE(config->token_source, nullptr);
  }

  Result<VertexConfig> no_project = VertexConfig::from_env(env_of({{"GOOGLE_APPLICATION_CREDENTIALS", key}}), elsewhere);
  ASSERT_FALSE(no_project);
  EXPECT_EQ(no_project.error().to_string(),
            "Provider configuration error: GOOGLE_CLOUD_PROJECT or VERTEX_PROJECT environment variable not set. Set one of "
            "these to your GCP project ID.");
  Result<VertexConfig> no_credentials = VertexConfig::from_env(env_of({{"VERTEX_PROJECT", "p"}}), elsewhere);
  ASSERT_FALSE(no_credentials);
  EXPECT_TRUE(no_credentials.error().message().starts_with("Failed to initialize GCP authentication: "));
  EXPECT_TRUE(no_credentials.error().message().ends_with(
      ". Run 'gcloud auth application-default login' or set GOOGLE_APPLICATION_CREDENTIALS=/path/to/service-account.json"));
}

// ---- running gcloud

// Whether the process `pid` ends within `wait` (a pidfd becomes readable when it does).
bool ends_within(int pid, std::chrono::milliseconds wait) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return errno == ESRCH;
  pollfd entry{pidfd, POLLIN, 0};
  const int ready = poll(&entry, 1, static_cast<int>(wait.count()));
  close(pidfd);
  return ready > 0;
}

TEST(GoogleCredentials, ProgramsRunWithoutAShellAndWithADeadline) {
  TempDir dir;
  Runtime runtime(RuntimeOptions{RuntimeOptions::Mode::CurrentThread});
  const std::string echo = dir.write("echo-args", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\nexit 3\n", true);
  Result<auth::ProgramOutput> echoed =
      runtime.block_on(auth::run_program({echo, "$(touch pwned)", "a b", "; ls"}, 5s));
  ASSERT_TRUE(echoed) << echoed.error().to_string();
  EXPECT_EQ(echoed->standard_output, "[$(touch pwned)][a b][; ls]");
  EXPECT_EQ(echoed->exit_status, 3);
  EXPECT_FALSE(std::filesystem::exists("pwned"));

  const std::string slow = dir.write("slow", "#!/bin/sh\nprintf started\nexec sleep 30\n", true);
  const auto started = std::chrono::steady_clock::now();
  Result<auth::ProgramOutput> timed_out = runtime.block_on(auth::run_program({slow}, 300ms));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message(), "slow timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  // The helper's own children go with it: the whole process group is ended.
  const std::string pid_file = (dir.path() / "child.pid").string();
  const std::string parent =
      dir.write("parent", "#!/bin/sh\nsleep 30 &\necho $! > '" + pid_file + "'\nexec sleep 30\n", true);
  ASSERT_FALSE(runtime.block_on(auth::run_program({parent}, 300ms)));
  std::ifstream pid_text(pid_file);
  int child_pid = 0;
  ASSERT_TRUE(pid_text >> child_pid);
  EXPECT_TRUE(ends_within(child_pid, 5s)) << child_pid;
  if (child_pid > 0) kill(child_pid, SIGKILL);

  const std::string chatty = dir.write("chatty", "#!/bin/sh\nexec yes\n", true);
  Result<auth::ProgramOutput> flooded = runtime.block_on(auth::run_program({chatty}, 5s, 10000));
  ASSERT_FALSE(flooded);
  EXPECT_EQ(flooded.error().message(), "chatty wrote more output than expected");

  Result<auth::ProgramOutput> absent = runtime.block_on(auth::run_program({(dir.path() / "absent").string()}, 1s));
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().message().starts_with("absent could not be started")) << absent.error().message();

  const std::string failing = dir.write("gcloud", "#!/bin/sh\nexit 1\n", true);
  auto issuer = gcloud_issuer(failing);
  Result<AccessToken> refused = runtime.block_on(issuer->issue());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Authentication error: gcloud exited with status 1");
}

}  // namespace
}  // namespace vantor
