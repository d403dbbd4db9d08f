#include "client/construction.hpp"

#include <exception>
#include <utility>

#include <boost/system/system_error.hpp>

#include "blocking_wait.hpp"
#include "errors.hpp"
#include "http/descriptor_limit.hpp"
#include "client/provider_settings.hpp"
#include "glue/glue.hpp"
#include "types/retry.hpp"

namespace vantor::py {

std::shared_ptr<Runtime> make_client_runtime() {
  try {
    // Driven by the blocking calls themselves: no threads of its own, no hand-over per call.
    return std::make_shared<Runtime>(RuntimeOptions{.mode = RuntimeOptions::Mode::CurrentThread});
  } catch (const std::exception& failure) {
    raise_runtime_failure(failure);
  }
}

void raise_runtime_failure(const std::exception& failure) {
  if (const auto* system = dynamic_cast<const boost::system::system_error*>(&failure)) {
    if (std::optional<std::string> shortage = http::descriptor_shortage(system->code().value()))
      raise_error(Error::network(*shortage + " (" + failure.what() + ")"));
  }
  glue::raise(PyExc_RuntimeError, failure.what());
}

Runtime& client_runtime_of_this_process(std::shared_ptr<Runtime>& runtime) {
  if (!runtime->belongs_to_this_process()) runtime = make_client_runtime();  // the old one is only released
  return *runtime;
}

namespace {

// The binding layer's bool conversion (a bool, or NumPy's bool scalar), or none.
std::optional<bool> as_bool(PyObject* object) {
  try {
    return glue::from_python<bool>(object);
  } catch (const glue::PythonErrorSet&) {
    PyErr_Clear();
    return std::nullopt;
  }
}

}  // namespace

ClientBuilder apply_retry_config(ClientBuilder builder, PyObject* retry_config) {
  if (retry_config == nullptr || retry_config == Py_None) return std::move(builder).with_default_retry();
  if (as_bool(retry_config) == false) return builder;
  if (glue::Class<RetryConfig>::is_instance(retry_config)) {
    return std::move(builder).with_retry(glue::Class<RetryConfig>::copy(retry_config));
  }
  glue::raise_type_error("retry_config must be RetryConfig, False, or None");
}

SharedClient build_client(Runtime& runtime, ClientBuilder builder) {
  Result<VantorClient> built = wait_interruptibly(runtime, std::move(builder).build());
  if (!built) glue::raise(PyExc_ValueError, built.error().to_string());
  return std::make_shared<const VantorClient>(std::move(built).value());
}

ClientBuilder builder_from_arguments(PyObject* providers, std::optional<std::string> default_provider,
                                     PyObject* retry_config) {
  ClientBuilder builder;
  if (providers != nullptr) {
    glue::for_each_item(providers, [&](PyObject* key, PyObject* value) {
      std::string name = glue::from_python<std::string>(key);
      builder = add_provider_from_config(std::move(builder), name, value);
    });
  }
  if (default_provider) builder = std::move(builder).with_default_provider(std::move(*default_provider));
  return apply_retry_config(std::move(builder), retry_config);
}

ClientBuilder builder_from_environment(PyObject* retry_config) {
  return apply_retry_config(ClientBuilder().with_all_from_env(), retry_config);
}

}  // namespace vantor::py
