// Small text helpers for configuration read from files and the environment.
//
//   std::optional<std::string> text = vantor::read_whole_file(path);   // none when unreadable
//   if (vantor::ascii_lowercase(value) == "true") ...
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantor {

// The bytes of the file, none when it does not exist or cannot be read.
std::optional<std::string> read_whole_file(const std::string& path);

// ASCII letters lower-cased, every other byte unchanged.
std::string ascii_lowercase(std::string_view text);

}  // namespace vantor
