// The Python class CompletionRequest: one chat request, built by its constructor or by chained
// `with_` methods, each of which returns a new request holding a changed deep copy. Client
// methods take it as their `request` argument and copy the core value out of it.
#pragma once

#include "core/request.hpp"
#include "glue/glue.hpp"
#include "types/enums.hpp"
#include "types/message.hpp"
#include "types/thinking.hpp"
#include "types/tool.hpp"

template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::CompletionRequest>::spec;
