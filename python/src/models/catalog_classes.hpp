// The Python classes of the model catalog: ModelInfo, ModelPricing, ModelCapabilities,
// ModelBenchmarks, RegistryStats and the enumerations Provider and ModelStatus. All are
// read-only views without a constructor; their objects come from the catalog functions
// (catalog_functions.hpp) and from each other's getters.
#pragma once

#include "glue/glue.hpp"
#include "models/catalog.hpp"

namespace vantor::py {

// What a Python ModelInfo holds: a reference to a record of the built-in catalog, which lives
// until the process ends, so making one copies no text.
struct ModelInfo {
  const models::ModelInfo* info;
};

}  // namespace vantor::py

template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::ModelInfo>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::models::ModelPricing>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::models::ModelCapabilities>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::models::ModelBenchmarks>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::models::RegistryStats>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::models::Provider>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::models::ModelStatus>::spec;
