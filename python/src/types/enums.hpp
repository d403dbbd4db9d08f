// The Python classes of the data model's enumerations: Role, StopReason, StreamEventType,
// CacheControl, ThinkingType, ThinkingEffort and BatchStatus. Each member is a class attribute;
// getters and arguments of these types convert through the class (a new object per value).
#pragma once

#include "core/batch.hpp"
#include "core/message.hpp"
#include "core/request.hpp"
#include "core/response.hpp"
#include "core/stream_chunk.hpp"
#include "glue/glue.hpp"

template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::Role>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::StopReason>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::StreamEventType>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::CacheControl>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::ThinkingType>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::ThinkingEffort>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::BatchStatus>::spec;
