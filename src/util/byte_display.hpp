// How error texts show one byte of untrusted input: printable ASCII quoted ("'<'"), anything
// else by value ("byte 0xEF"), so an error text never carries control characters or broken UTF-8.
#pragma once

#include <string>

namespace vantor {

std::string describe_byte(char c);

}  // namespace vantor
