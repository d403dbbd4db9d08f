#include "auth/aws/profile_files.hpp"

#include "core/text_files.hpp"
#include "util/ascii_case.hpp"

namespace vantor::aws {
namespace {

std::string_view trim(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

}  // namespace

std::optional<std::string_view> Profile::get(std::string_view key) const {
  auto found = values.find(std::string(key));
  if (found == values.end()) return std::nullopt;
  return found->second;
}

const Profile* ProfileFiles::profile(std::string_view name) const {
  auto found = profiles.find(std::string(name));
  return found == profiles.end() ? nullptr : &found->second;
}

const Profile* ProfileFiles::sso_session(std::string_view name) const {
  auto found = sso_sessions.find(std::string(name));
  return found == sso_sessions.end() ? nullptr : &found->second;
}

std::map<std::string, Profile> parse_ini(std::string_view text) {
  std::map<std::string, Profile> sections;
  Profile* current = nullptr;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

    const bool indented = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      current = close == std::string_view::npos ? nullptr : &sections[std::string(trim(line.substr(1, close - 1)))];
      continue;
    }
    if (indented || current == nullptr) continue;  // nested settings, or keys before any section
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    current->values[ascii_lowercase(trim(line.substr(0, equals)))] = std::string(trim(line.substr(equals + 1)));
  }
  return sections;
}

std::string expand_home(std::string_view path, const EnvLookup& env) {
  if (path == "~" || path.starts_with("~/")) {
    if (std::optional<std::string> home = env("HOME")) return *home + std::string(path.substr(1));
  }
  return std::string(path);
}

std::string selected_profile(const EnvLookup& env, bool* explicit_choice) {
  for (std::string_view variable : {"AWS_PROFILE", "AWS_DEFAULT_PROFILE"}) {
    if (std::optional<std::string> name = env(variable); name && !name->empty()) {
      if (explicit_choice) *explicit_choice = true;
      return *name;
    }
  }
  if (explicit_choice) *explicit_choice = false;
  return "default";
}

ProfileFiles load_profile_files(const EnvLookup& env) {
  ProfileFiles files;
  files.config_path = expand_home(env("AWS_CONFIG_FILE").value_or("~/.aws/config"), env);
  files.credentials_path = expand_home(env("AWS_SHARED_CREDENTIALS_FILE").value_or("~/.aws/credentials"), env);

  if (std::optional<std::string> text = read_whole_file(files.config_path)) {
    for (auto& [header, section] : parse_ini(*text)) {
      if (header == "default") {
        // "[profile default]" is the same profile; where both appear, the explicit form wins.
        files.profiles.try_emplace("default", std::move(section));
      } else if (header.starts_with("profile ")) {
        files.profiles.insert_or_assign(std::string(trim(std::string_view(header).substr(8))), std::move(section));
      } else if (header.starts_with("sso-session ")) {
        files.sso_sessions.insert_or_assign(std::string(trim(std::string_view(header).substr(12))), std::move(section));
      }
    }
  }
  if (std::optional<std::string> text = read_whole_file(files.credentials_path)) {
    for (auto& [header, section] : parse_ini(*text)) {
      Profile& merged = files.profiles[header];
      for (auto& [key, value] : section.values) merged.values.insert_or_assign(key, std::move(value));
    }
  }
  return files;
}

}  // namespace vantor::aws
