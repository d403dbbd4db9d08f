// Reading configuration files whole.
//
//   Result<std::string> text = vantor::read_small_file(path);          // a credentials file
//   std::optional<std::string> maybe = vantor::read_whole_file(path);  // none when unreadable
//
// Configuration and credential files are a few kilobytes: only a regular file is read (a FIFO
// would block the call, a device such as /dev/zero would never end), and at most
// kLargestSmallFile bytes of it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace vantor {

inline constexpr std::size_t kLargestSmallFile = std::size_t{1} << 20;

// The bytes of a regular file of at most kLargestSmallFile bytes; else a Configuration error
// naming the path and why ("Cannot read the file <path>: <reason>", "... is not a regular file",
// "... is larger than 1 MiB").
Result<std::string> read_small_file(const std::string& path);

// read_small_file's bytes, none for any failure (for files that may well be absent).
std::optional<std::string> read_whole_file(const std::string& path);

}  // namespace vantor
