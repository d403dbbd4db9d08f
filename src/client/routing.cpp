#include "client/routing.hpp"

#include <algorithm>
#include <vector>

#include "util/debug_quote.hpp"

namespace vantor {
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
    append_debug_quoted(text, names[i]);
  }
  text += ']';
  return text;
}

}  // namespace vantor
