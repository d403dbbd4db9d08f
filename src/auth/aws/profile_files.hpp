// The shared AWS config and credentials files, as the AWS CLI and SDKs read them.
//
//   ProfileFiles files = load_profile_files(env);        // missing files are empty
//   if (const Profile* profile = files.profile("dev")) ... profile->get("role_arn") ...
//
// Paths: AWS_CONFIG_FILE, else ~/.aws/config; AWS_SHARED_CREDENTIALS_FILE, else
// ~/.aws/credentials ("~" is HOME). In the config file a profile is "[profile name]" ("[default]"
// also for the default one) and "[sso-session name]" names an SSO session; in the credentials
// file a profile is "[name]". Lines are "key = value" (keys lower-cased); lines starting with "#"
// or ";" are comments; indented lines continue a key's nested settings and are ignored. Where
// both files set a key of one profile, the credentials file wins.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "interfaces/env.hpp"

namespace vantor::aws {

struct Profile {
  std::map<std::string, std::string> values;

  std::optional<std::string_view> get(std::string_view key) const;
};

struct ProfileFiles {
  std::string config_path;
  std::string credentials_path;
  std::map<std::string, Profile> profiles;
  std::map<std::string, Profile> sso_sessions;

  const Profile* profile(std::string_view name) const;
  const Profile* sso_session(std::string_view name) const;
};

// Sections of one INI text, by their header text ("profile dev", "default", "sso-session x").
std::map<std::string, Profile> parse_ini(std::string_view text);

ProfileFiles load_profile_files(const EnvLookup& env);

// AWS_PROFILE, else AWS_DEFAULT_PROFILE, else "default"; `explicit_choice` tells whether a
// variable named it (then a missing profile is an error rather than nothing to use).
std::string selected_profile(const EnvLookup& env, bool* explicit_choice = nullptr);

// "~/..." with HOME from the environment; other paths unchanged.
std::string expand_home(std::string_view path, const EnvLookup& env);

}  // namespace vantor::aws
