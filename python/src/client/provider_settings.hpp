// One entry of a client's `providers` dictionary, turned into one registration on the core client
// builder through the provider registry:
//
//   VantorClient(providers={"openai": {"api_key": "sk-..."}, "azure": {...}})
//
// An entry's name is matched in lower case against the registry's names and aliases; its settings
// are the registry's keys (other keys are ignored, values that are not str count as absent).
#pragma once

#include <Python.h>

#include <string_view>

#include "client/builder.hpp"
#include "interfaces/provider_settings.hpp"

namespace vantor::py {

// The settings of a dict, needing the interpreter lock. A key's own comparison error ends the
// call; a value that is not a str leaves its setting absent.
ProviderSettings settings_from_dict(PyObject* settings);

// Registers the provider named by `key` (an accepted name or alias, any letter case) on
// `builder`, or raises ValueError: an unknown name (listing the supported ones), a missing
// required key ("<name> requires '<key>'"), or the display text of the builder's refusal.
ClientBuilder add_provider_from_config(ClientBuilder builder, std::string_view key, ProviderSettings settings);

}  // namespace vantor::py
