#include "tools/tool_builder.hpp"

namespace vantor {
namespace {

JsonValue typed_schema(const char* type, std::string description) {
  JsonValue schema = JsonValue::object();
  schema["type"] = type;
  schema["description"] = std::move(description);
  return schema;
}

}  // namespace

ToolBuilder& ToolBuilder::description(std::string description) {
  description_ = std::move(description);
  return *this;
}

ToolBuilder& ToolBuilder::add(std::string name, JsonValue schema, bool required) {
  if (required) required_.push_back(name);
  properties_[std::move(name)] = std::move(schema);
  return *this;
}

ToolBuilder& ToolBuilder::string_param(std::string name, std::string description, bool required) {
  return add(std::move(name), typed_schema("string", std::move(description)), required);
}

ToolBuilder& ToolBuilder::number_param(std::string name, std::string description, bool required) {
  return add(std::move(name), typed_schema("number", std::move(description)), required);
}

ToolBuilder& ToolBuilder::integer_param(std::string name, std::string description, bool required) {
  return add(std::move(name), typed_schema("integer", std::move(description)), required);
}

ToolBuilder& ToolBuilder::boolean_param(std::string name, std::string description, bool required) {
  return add(std::move(name), typed_schema("boolean", std::move(description)), required);
}

ToolBuilder& ToolBuilder::array_param(std::string name, std::string description, std::string item_type,
                                      bool required) {
  JsonValue schema = typed_schema("array", std::move(description));
  JsonValue items = JsonValue::object();
  items["type"] = std::move(item_type);
  schema["items"] = std::move(items);
  return add(std::move(name), std::move(schema), required);
}

ToolBuilder& ToolBuilder::enum_param(std::string name, std::string description, std::vector<std::string> values,
                                     bool required) {
  JsonValue schema = typed_schema("string", std::move(description));
  JsonValue choices = JsonValue::array();
  for (std::string& value : values) choices.push_back(std::move(value));
  schema["enum"] = std::move(choices);
  return add(std::move(name), std::move(schema), required);
}

ToolBuilder& ToolBuilder::custom_param(std::string name, JsonValue schema, bool required) {
  return add(std::move(name), std::move(schema), required);
}

ToolDefinition ToolBuilder::build() && {
  JsonValue schema = JsonValue::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties_);
  JsonValue required = JsonValue::array();
  for (std::string& name : required_) required.push_back(std::move(name));
  schema["required"] = std::move(required);
  properties_ = JsonValue::object();
  required_.clear();
  return {std::move(name_), std::move(description_), std::move(schema)};
}

ToolDefinition ToolBuilder::build() const& { return ToolBuilder(*this).build(); }

}  // namespace vantor
