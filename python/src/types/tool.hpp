// The Python classes ToolDefinition (a tool as requests carry it) and ToolBuilder (assembles a
// definition's input schema parameter by parameter; every method returns a new builder).
#pragma once

#include "core/tool_definition.hpp"
#include "glue/glue.hpp"
#include "tools/tool_builder.hpp"

template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::ToolDefinition>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::ToolBuilder>::spec;
