// Whether a failed transfer failed for want of a file descriptor. Each concurrent stream over
// HTTP/1.1 holds a connection, so a program that opens many at once meets the process's limit;
// libcurl then reports whatever step first could not open its descriptor ("error setting
// certificate file", "Could not connect"), which names neither the cause nor the limit.
#pragma once

#include <optional>
#include <string>

namespace vantor::http {

// When the process is out of descriptors (its own limit, EMFILE, or the system's, ENFILE): the
// text that says so, naming the limit. `os_error` is the errno of the failed step (0 unknown);
// otherwise whether the few descriptors a transfer's first steps open can be opened now decides.
std::optional<std::string> descriptor_shortage(long os_error);

}  // namespace vantor::http
