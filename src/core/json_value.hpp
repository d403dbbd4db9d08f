// The free JSON value of the data model: tool schemas, tool inputs, response schemas, extra
// request fields. nlohmann::json's objects are std::maps, so keys stay in ascending byte order
// whatever the order of insertion, and a key inserted twice keeps its last value.
#pragma once

#include <nlohmann/json.hpp>

namespace vantor {

using JsonValue = nlohmann::json;

}  // namespace vantor
