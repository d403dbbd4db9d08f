// A tool that a model may ask the caller to run, as requests carry it to a provider.
#pragma once

#include <string>

#include "core/json_value.hpp"

namespace vantor {

struct ToolDefinition {
  std::string name;
  std::string description;  // empty when none was given
  JsonValue input_schema;   // a JSON Schema object for the tool's input

  friend bool operator==(const ToolDefinition&, const ToolDefinition&) = default;
};

}  // namespace vantor
