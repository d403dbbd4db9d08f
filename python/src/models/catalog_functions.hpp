// The module-level functions over the built-in model catalog. module.cpp registers them, in this
// order, directly after the catalog classes (catalog_classes.hpp).
#pragma once

#include "glue/glue.hpp"

namespace vantor::py::catalog_functions {

extern const glue::FunctionDef get_model_info;
extern const glue::FunctionDef get_all_models;
extern const glue::FunctionDef get_models_by_provider;
extern const glue::FunctionDef get_current_models;
extern const glue::FunctionDef get_classifier_models;
extern const glue::FunctionDef get_available_models;
extern const glue::FunctionDef get_models_with_capability;
extern const glue::FunctionDef get_cheapest_model;
extern const glue::FunctionDef supports_structured_output;
extern const glue::FunctionDef get_registry_stats;
extern const glue::FunctionDef list_providers;

}  // namespace vantor::py::catalog_functions
