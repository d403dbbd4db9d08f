// The Python class RetryConfig: how the client retries failed chat operations. Holds one core
// RetryConfig; client construction copies it out. Never changes after construction.
#pragma once

#include "client/retry_config.hpp"
#include "glue/glue.hpp"

template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::RetryConfig>::spec;
