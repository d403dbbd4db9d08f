// The Python classes of request options: ThinkingConfig (extended thinking), StructuredOutput
// (the answer's format) and CacheBreakpoint (a prompt-caching mark). Immutable values made by
// static factories.
#pragma once

#include "core/message.hpp"
#include "core/request.hpp"
#include "glue/glue.hpp"
#include "types/enums.hpp"

template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::ThinkingConfig>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::StructuredOutput>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::CacheBreakpoint>::spec;
