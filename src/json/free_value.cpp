#include <nlohmann/json.hpp>

#include <string_view>

#include "json/json.hpp"

namespace vantor::json {

void read_free_value(Parser& p, nlohmann::json& out) {
  int c = p.peek_ws();
  switch (c) {
    case 'n':
      p.eat();
      p.parse_ident("ull");
      out = nullptr;
      return;
    case 't':
      p.eat();
      p.parse_ident("rue");
      out = true;
      return;
    case 'f':
      p.eat();
      p.parse_ident("alse");
      out = false;
      return;
    case '"':
      p.eat();
      out = std::string(p.parse_string());
      return;
    case '[': {
      out = nlohmann::json::array();
      auto& array = out.get_ref<nlohmann::json::array_t&>();
      detail::inside_array(p, [&] {
        bool first = true;
        while (p.next_element(first)) read_free_value(p, array.emplace_back());
      });
      return;
    }
    case '{': {
      out = nlohmann::json::object();
      auto& object = out.get_ref<nlohmann::json::object_t&>();
      detail::inside_object(p, [&] {
        bool first = true;
        std::string_view key;
        while (p.next_key(first, key)) {
          // The last of two equal keys wins.
          nlohmann::json& slot = object[std::string(key)];
          p.object_colon();
          read_free_value(p, slot);
        }
      });
      return;
    }
    default:
      break;
  }
  Number n;
  if (c == '-') {
    p.eat();
    n = p.parse_integer(false);
  } else if (c >= '0' && c <= '9') {
    n = p.parse_integer(true);
  } else {
    p.fail_peek(c < 0 ? Fault::EofWhileParsingValue : Fault::ExpectedSomeValue);
  }
  switch (n.kind) {
    case Number::Kind::Unsigned: out = n.u; return;
    case Number::Kind::Signed: out = n.i; return;
    case Number::Kind::Float: out = n.f; return;
  }
}

Result<nlohmann::json> read_value(std::string_view text) { return read<nlohmann::json>(text); }

std::string write_value(const nlohmann::json& value) { return write(value); }

}  // namespace vantor::json
