// The Python classes of the realtime session configuration, VadConfig and SessionConfig, over the
// core records (providers/realtime/session_config.hpp). Both are changed through attributes with
// setters or copying `with_` methods; the realtime methods take a SessionConfig argument as a copy
// of its record ("config") and hand one back as a new object.
#pragma once

#include "glue/glue.hpp"
#include "providers/realtime/session_config.hpp"

template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::realtime::VadConfig>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::realtime::SessionConfig>::spec;
