// The caller's extra fields (CompletionRequest::extra) in a provider's request body: each of its
// members becomes a top-level member of the body, as the body's own would be. Every provider
// whose body is one JSON object of its making calls this where it writes that body (before
// signing, where the body is signed), and its record says so (ProviderRecord::extra_fields).
#pragma once

#include <optional>
#include <string>

#include "core/json_value.hpp"

namespace vantor::providers {

// `body` (a JSON object, as the writer makes it) with the members of `extra` merged in, as a
// dictionary update does: a member the body has keeps its place and takes the caller's value;
// the others follow the body's own, in the extra's key order, written as any free value is.
// Without extra fields, or with an empty object, the body comes back as it went in, unread and
// uncopied. Anything but an object has no members to merge (the request front refuses it).
std::string add_extra_fields(std::string body, const std::optional<JsonValue>& extra);

}  // namespace vantor::providers
