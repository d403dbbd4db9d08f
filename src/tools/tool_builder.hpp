// Builds a ToolDefinition from typed parameters instead of a hand-written schema. Parameter
// schemas are kept by name (a JSON object, so keys come out sorted); required names keep the
// order of the calls, and a name added twice as required stands twice.
#pragma once

#include <string>
#include <vector>

#include "core/json_value.hpp"
#include "core/tool_definition.hpp"

namespace vantor {

class ToolBuilder {
 public:
  explicit ToolBuilder(std::string name) : name_(std::move(name)) {}

  ToolBuilder& description(std::string description);
  ToolBuilder& string_param(std::string name, std::string description, bool required);
  ToolBuilder& number_param(std::string name, std::string description, bool required);
  ToolBuilder& integer_param(std::string name, std::string description, bool required);
  ToolBuilder& boolean_param(std::string name, std::string description, bool required);
  // `item_type` is stored unchecked: {"type": item_type}.
  ToolBuilder& array_param(std::string name, std::string description, std::string item_type, bool required);
  ToolBuilder& enum_param(std::string name, std::string description, std::vector<std::string> values, bool required);
  // Stores `schema` itself, whatever its kind.
  ToolBuilder& custom_param(std::string name, JsonValue schema, bool required);

  // {"properties": {...}, "required": [...], "type": "object"}; never fails. The rvalue form
  // consumes the builder; the lvalue form leaves it as it was.
  ToolDefinition build() &&;
  ToolDefinition build() const&;

  const std::string& name() const noexcept { return name_; }
  const std::string& description_text() const noexcept { return description_; }
  const std::vector<std::string>& required() const noexcept { return required_; }
  const JsonValue& properties() const noexcept { return properties_; }

 private:
  ToolBuilder& add(std::string name, JsonValue schema, bool required);

  std::string name_;
  std::string description_;
  std::vector<std::string> required_;
  JsonValue properties_ = JsonValue::object();
};

}  // namespace vantor
