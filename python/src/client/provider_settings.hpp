// One entry of a client's `providers` dictionary: its settings record, and the table of provider
// names (with aliases) that turns an entry into one registration on the core client builder.
//
//   VantorClient(providers={"openai": {"api_key": "sk-..."}, "azure": {...}})
//
// An entry's name is matched in lower case; its settings are the fifteen keys of
// ProviderSettings (other keys are ignored, values that are not str count as absent).
#pragma once

#include <Python.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/builder.hpp"
#include "interfaces/env.hpp"

namespace vantor::py {

struct ProviderSettings {
  std::optional<std::string> api_key;
  std::optional<std::string> secret_key;
  std::optional<std::string> base_url;
  std::optional<std::string> endpoint;
  std::optional<std::string> deployment;
  std::optional<std::string> region;
  std::optional<std::string> project;
  std::optional<std::string> location;
  std::optional<std::string> account_id;
  std::optional<std::string> api_token;
  std::optional<std::string> access_token;  // accepted and unused: no provider takes a bare token
  std::optional<std::string> host;
  std::optional<std::string> token;
  std::optional<std::string> endpoint_id;
  std::optional<std::string> model_id;

  // The fields read from a settings dict, needing the interpreter lock. A key's own comparison
  // error ends the call; a value that is not a str leaves its field absent.
  static ProviderSettings from_dict(PyObject* settings);
};

// The environment the dictionary's queued providers are built from: the process environment,
// with what the entries put in front of it. The library never writes the process environment; a
// Vertex entry's project and location reach its provider this way instead.
class EnvironmentOverlay {
 public:
  EnvironmentOverlay();

  void set(std::string name, std::string value);
  // Reads the overlay first, then the process environment. Shares the overlay's values.
  EnvLookup lookup() const;

 private:
  std::shared_ptr<std::map<std::string, std::string, std::less<>>> values_;
};

// Registers the provider named by `key` (an accepted name or alias, any letter case) on
// `builder`, or raises ValueError: an unknown name (listing the supported ones), a missing
// required key ("<name> requires '<key>'"), or the display text of the builder's refusal.
ClientBuilder add_provider_from_config(ClientBuilder builder, std::string_view key, ProviderSettings settings,
                                       EnvironmentOverlay& environment);

// The local Ollama server used when an "ollama" entry gives no base URL.
inline constexpr std::string_view kOllamaDefaultBaseUrl = "http://localhost:11434/v1";

}  // namespace vantor::py
