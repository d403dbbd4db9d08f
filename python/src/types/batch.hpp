// The Python classes of token counting and batches: TokenCountRequest and TokenCountResult;
// BatchRequest (one entry given to create_batch), BatchJob with its BatchRequestCounts, and
// BatchResult with its BatchError. Only the two requests have constructors; the others are made
// from the core values that the client operations return.
#pragma once

#include "core/batch.hpp"
#include "core/request.hpp"
#include "core/response.hpp"
#include "glue/glue.hpp"
#include "types/request.hpp"
#include "types/response.hpp"

template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::TokenCountRequest>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::TokenCountResult>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::BatchRequest>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::BatchJob>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::BatchRequestCounts>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::BatchResult>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::BatchError>::spec;
