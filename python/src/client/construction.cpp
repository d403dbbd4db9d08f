#include "client/construction.hpp"

#include <exception>
#include <utility>

#include "blocking_wait.hpp"
#include "glue/glue.hpp"
#include "types/retry.hpp"

namespace vantor::py {

std::shared_ptr<Runtime> make_client_runtime() {
  try {
    return std::make_shared<Runtime>();
  } catch (const std::exception& failure) {
    glue::raise(PyExc_RuntimeError, failure.what());
  }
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

}  // namespace vantor::py
