// The Python classes of embeddings: the enumerations EncodingFormat and EmbeddingInputType, the
// request class EmbeddingRequest (built from Python, changed only through copying `with_`
// methods), and the read-only results Embedding, EmbeddingUsage and EmbeddingResponse that only
// the clients' embed methods make. Every getter hands out new objects built from copies.
#pragma once

#include "core/embedding.hpp"
#include "glue/glue.hpp"

template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::EncodingFormat>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::EmbeddingInputType>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::EmbeddingRequest>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::Embedding>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::EmbeddingUsage>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::EmbeddingResponse>::spec;
