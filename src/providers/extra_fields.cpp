#include "providers/extra_fields.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace vantor::providers {

namespace {

void write_member(std::string& out, const std::string& key, const JsonValue& value) {
  json::write_string(out, key);
  out.push_back(':');
  json::write_free_value(out, value);
}

}  // namespace

std::string add_extra_fields(std::string body, const std::optional<JsonValue>& extra) {
  if (!extra || !extra->is_object() || extra->empty()) return body;
  const auto& fields = extra->get_ref<const JsonValue::object_t&>();
  json::Parser parser(body);
  std::string merged;
  merged.reserve(body.size() + 64 * fields.size());
  std::vector<std::string_view> replaced;
  bool members = false;
  std::size_t copied = 0;  // body bytes before this are in `merged`
  std::size_t close = 0;   // where the body's closing brace stands
  try {
    if (parser.peek_ws() != '{') return body;
    parser.eat();
    bool first = true;
    std::string_view key;
    while (parser.next_key(first, key)) {
      members = true;
      const auto found = fields.find(std::string(key));
      parser.object_colon();
      parser.peek_ws();
      const std::size_t value_start = parser.index();
      parser.ignore_value();
      if (found == fields.end()) continue;
      merged.append(body, copied, value_start - copied);
      json::write_free_value(merged, found->second);
      copied = parser.index();
      replaced.push_back(found->first);
    }
    parser.peek_ws();
    close = parser.index();
  } catch (const json::ParseFailure&) {
    return body;  // not the writer's object; nothing here makes one
  }
  merged.append(body, copied, close - copied);
  for (const auto& [key, value] : fields) {
    if (std::find(replaced.begin(), replaced.end(), key) != replaced.end()) continue;
    if (members) merged.push_back(',');
    members = true;
    write_member(merged, key, value);
  }
  merged.append(body, close);
  return merged;
}

}  // namespace vantor::providers
