// Heavy headers compiled once per target; keeps a full build within budget on two cores.
#pragma once

#include <boost/asio.hpp>
#include <boost/describe.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>
