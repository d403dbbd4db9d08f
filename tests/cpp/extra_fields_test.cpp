#include "providers/extra_fields.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantor::providers {
namespace {

struct MergeCase {
  const char* name;
  std::string body;
  std::optional<JsonValue> extra;
  std::string sent;
};

TEST(ExtraFields, MergeIntoTheBodyAsADictionaryUpdate) {
  const std::string body = R"({"model":"m","messages":[{"role":"user","content":"hi"}],"stream":false})";
  const std::vector<MergeCase> cases = {
      {"no extra fields", body, std::nullopt, body},
      {"an empty object", body, JsonValue::object(), body},
      {"new keys follow the body's own, in byte order", body, JsonValue{{"seed", 7}, {"logprobs", true}},
       R"({"model":"m","messages":[{"role":"user","content":"hi"}],"stream":false,"logprobs":true,"seed":7})"},
      {"a key the body has takes the caller's value where it stands", body, JsonValue{{"model", "other"}},
       R"({"model":"other","messages":[{"role":"user","content":"hi"}],"stream":false})"},
      {"a whole nested member is replaced, not merged", body,
       JsonValue{{"messages", JsonValue::array({{{"role", "system"}}})}, {"top_k", 3}},
       R"({"model":"m","messages":[{"role":"system"}],"stream":false,"top_k":3})"},
      {"nested values and null are written as free values are", body,
       JsonValue{{"stream", nullptr}, {"provider", {{"order", {"b", "a"}}, {"allow_fallbacks", false}}}, {"t", 0.7}},
       R"({"model":"m","messages":[{"role":"user","content":"hi"}],"stream":null,)"
       R"("provider":{"allow_fallbacks":false,"order":["b","a"]},"t":0.7})"},
      {"a key is escaped as the writer escapes it", body, JsonValue{{"a\"b\n", "\xc3\xa9"}},
       R"({"model":"m","messages":[{"role":"user","content":"hi"}],"stream":false,"a\"b\n":"é"})"},
      {"into an empty body", "{}", JsonValue{{"b", 2}, {"a", 1}}, R"({"a":1,"b":2})"},
      {"a key only nested in the body is a new top-level one", R"({"input":{"seed":1}})", JsonValue{{"seed", 2}},
       R"({"input":{"seed":1},"seed":2})"},
      {"an array has no members to merge", body, JsonValue::array({1, 2}), body},
      {"nor has a string", body, JsonValue("seed"), body},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(add_extra_fields(c.body, c.extra), c.sent);
  }
}

TEST(ExtraFields, WithoutFieldsTheBodyIsHandedBackUncopied) {
  // Built in place: GCC 12 takes the concatenation of a literal and a long string for a write
  // past the literal's short buffer (-Wstringop-overflow), which it is not.
  std::string body = R"({"messages":")";
  body.append(4096, 'x').append(R"("})");
  const char* const bytes = body.data();
  for (const std::optional<JsonValue>& extra : {std::optional<JsonValue>(), std::optional<JsonValue>(JsonValue::object())}) {
    body = add_extra_fields(std::move(body), extra);
    EXPECT_EQ(body.data(), bytes);
  }
}

}  // namespace
}  // namespace vantor::providers
