#include "client/provider_settings.hpp"

#include <string>
#include <utility>

#include "client/registry.hpp"
#include "glue/glue.hpp"

namespace vantor::py {

ProviderSettings settings_from_dict(PyObject* settings) {
  ProviderSettings record;
  for (std::size_t index = 0; index < kSettingKeyCount; ++index) {
    const auto key = static_cast<SettingKey>(index);
    glue::Ref name = glue::to_python(setting_name(key));
    PyObject* value = PyDict_GetItemWithError(settings, name.get());  // borrowed
    if (value == nullptr) {
      if (PyErr_Occurred() != nullptr) throw glue::PythonErrorSet{};
      continue;
    }
    if (PyUnicode_Check(value)) record[key] = std::string(glue::utf8_view(value));
  }
  return record;
}

namespace {

// The key in lower case by the interpreter's Unicode mapping.
std::string lower_case(std::string_view key) {
  glue::Ref text = glue::to_python(key);
  glue::Ref lowered = glue::call_method(text.get(), "lower");
  return std::string(glue::utf8_view(lowered.get()));
}

}  // namespace

ClientBuilder add_provider_from_config(ClientBuilder builder, std::string_view key, ProviderSettings settings) {
  const ProviderRow* row = registry::find(lower_case(key));
  if (row == nullptr || !row->in_dictionary) {
    glue::raise(PyExc_ValueError,
                "Unknown provider: '" + std::string(key) + "'. Supported providers: " + registry::supported_names());
  }
  // The registry's own requirement texts, without the error kind's prefix.
  if (auto missing = registry::missing_requirement(*row, settings)) glue::raise(PyExc_ValueError, *missing);
  Result<ClientBuilder> registered = std::move(builder).with(row->name, std::move(settings));
  if (!registered) glue::raise(PyExc_ValueError, registered.error().to_string());
  return std::move(registered).value();
}

}  // namespace vantor::py
