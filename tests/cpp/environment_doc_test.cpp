// The `from_env` docstrings' list of environment variables against the registry: every variable a
// registration from the environment reads is listed, and every variable listed is read by one.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "client/registry.hpp"
#include "environment_doc.hpp"

namespace vantor {
namespace {

// A value each kind of variable accepts, so that a registration goes on to read the rest.
std::string value_of(std::string_view variable) {
  return variable.ends_with("_ENDPOINT") ? "https://myres.openai.azure.com" : "value";
}

// The variables a registration from the environment reads: its row's table, or, for a row whose
// factory reads the environment itself (Azure's), what that factory asks for, found by running
// it. With every variable set a fallback is never read, so each variable read is then unset in
// turn until nothing new is read. Credential chains are left out: the list names them as chains.
std::set<std::string> variables_read(const ProviderRow& row) {
  std::set<std::string> read;
  if (row.make_from_env == nullptr) {
    for (const EnvSetting& setting : row.environment) read.insert(setting.variables.begin(), setting.variables.end());
    return read;
  }
  auto run = [&](std::optional<std::string> unset) {
    EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      read.emplace(name);
      if (name == unset) return std::nullopt;
      return value_of(name);
    };
    (void)row.make_from_env(row, env);
  };
  run(std::nullopt);
  std::set<std::string> unset_once;
  for (bool grew = true; grew;) {
    grew = false;
    for (const std::string& variable : std::set<std::string>(read)) {
      if (!unset_once.insert(variable).second) continue;
      run(variable);
      grew = true;
    }
  }
  return read;
}

std::set<std::string> variables_documented() {
  static const std::regex kVariable(R"(\b[A-Z][A-Z0-9]*(_[A-Z0-9]+)+\b)");
  const std::string doc = VANTOR_ENVIRONMENT_VARIABLES_DOC;
  std::set<std::string> found;
  for (auto match = std::sregex_iterator(doc.begin(), doc.end(), kVariable); match != std::sregex_iterator(); ++match) {
    found.insert(match->str());
  }
  return found;
}

TEST(EnvironmentDoc, ListsEveryVariableTheRegistryReadsAndNoOther) {
  const std::set<std::string> documented = variables_documented();
  std::set<std::string> read_by_any;
  for (const ProviderRow& row : registry::rows()) {
    if (!row.in_environment) continue;
    for (const std::string& variable : variables_read(row)) {
      EXPECT_TRUE(documented.contains(variable)) << row.name << " reads " << variable << ", which the list leaves out";
      read_by_any.insert(variable);
    }
  }
  for (const std::string& variable : documented) {
    EXPECT_TRUE(read_by_any.contains(variable)) << "the list names " << variable << ", which no registration reads";
  }
}

}  // namespace
}  // namespace vantor
