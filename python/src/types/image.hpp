// The Python classes of image generation: the enumerations ImageSize, ImageQuality, ImageStyle
// and ImageFormat, the request class ImageGenerationRequest (changed only through copying `with_`
// methods) and the results GeneratedImage and ImageGenerationResponse.
//
// Each class holds its core record itself, so the clients hand a provider the request exactly as
// Python code built it (seed, style, size and every other setting), and a provider's response
// becomes the Python object without a field-by-field copy.
#pragma once

#include "core/media.hpp"
#include "glue/glue.hpp"

template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::ImageSize>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::ImageQuality>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::ImageStyle>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::ImageFormat>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::ImageGenerationRequest>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::GeneratedImage>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::ImageGenerationResponse>::spec;
