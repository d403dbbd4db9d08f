#include "client/routing.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vantor {
namespace {

// Quotes, backslashes and control characters escaped, so every name reads unambiguously.
void append_escaped(std::string& out, std::string_view name) {
  for (char c : name) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buffer[12];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
}

}  // namespace

Result<ProviderModel> parse_provider_model(std::string_view model) {
  const std::size_t slash = model.find('/');
  if (slash != std::string_view::npos) {
    const std::string_view provider = model.substr(0, slash);
    if (!provider.empty() && provider.find_first_of("-.:") == std::string_view::npos) {
      return ProviderModel{provider, model.substr(slash + 1)};
    }
  }
  return Error::invalid_request("Model must be in 'provider/model' format (e.g., 'openai/gpt-4o'), got: " +
                                std::string(model));
}

std::string not_configured_message(std::string_view prefix, std::string_view provider,
                                   std::span<const std::string> available) {
  std::vector<std::string_view> names(available.begin(), available.end());
  std::sort(names.begin(), names.end());
  std::string text(prefix);
  text += provider;
  text += "' not configured. Available providers: [";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) text += ", ";
    text += '"';
    append_escaped(text, names[i]);
    text += '"';
  }
  text += ']';
  return text;
}

}  // namespace vantor
