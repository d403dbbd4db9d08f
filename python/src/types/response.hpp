// The Python classes CompletionResponse and Usage: read-only views of what a completion returned.
// Made by the system (no constructors); every getter hands out new objects built from copies.
#pragma once

#include "core/response.hpp"
#include "glue/glue.hpp"
#include "types/enums.hpp"
#include "types/message.hpp"

template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::CompletionResponse>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::Usage>::spec;
