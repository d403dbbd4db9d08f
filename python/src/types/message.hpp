// The Python classes ContentBlock and Message: immutable values made by static factories.
// Both convert as copies of their core values (a list argument of blocks or messages copies
// every item; a getter hands out new objects).
#pragma once

#include "core/message.hpp"
#include "glue/glue.hpp"
#include "types/enums.hpp"

template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::ContentBlock>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::Message>::spec;
