#include <gtest/gtest.h>

#include "core/error.hpp"

using namespace std::chrono_literals;
using vantor::Error;

TEST(ErrorDisplay, EachKindHasItsFormat) {
  struct Case {
    Error error;
    const char* text;
  };
  const Case cases[] = {
      {Error::provider_not_found("Provider 'x' not configured"), "Provider not found: Provider 'x' not configured"},
      {Error::configuration("API key is required"), "Provider configuration error: API key is required"},
      {Error::authentication("bad key"), "Authentication error: bad key"},
      {Error::rate_limited("slow down"), "Rate limit exceeded: slow down"},
      {Error::rate_limited("slow down", 1500ms), "Rate limit exceeded: slow down. Retry after 1.5s."},
      {Error::rate_limited("Please try again in 1s.", 1s), "Rate limit exceeded: Please try again in 1s. Retry after 1s."},
      {Error::invalid_request("empty"), "Invalid request: empty"},
      {Error::model_not_found("gpt-9"), "Model not found: gpt-9"},
      {Error::content_filtered("policy"), "Content filtered: policy"},
      {Error::context_length_exceeded("too long"), "Context length exceeded: too long"},
      {Error::network("connection refused"), "Network error: connection refused"},
      {Error::json("missing field `id` at line 1 column 20"), "JSON error: missing field `id` at line 1 column 20"},
      {Error::stream("cut"), "Stream error: cut"},
      {Error::timeout(), "Request timed out"},
      {Error::server(503, "overloaded"), "Server error (503): overloaded"},
      {Error::server(500, ""), "Server error (500): "},
      {Error::not_supported("x"), "Feature not supported: x"},
      {Error::other("Token counting not supported by p provider"), "Token counting not supported by p provider"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

TEST(ErrorDisplay, DurationsUseTheLargestWholeUnit) {
  struct Case {
    Error::Duration duration;
    const char* text;
  };
  const Case cases[] = {
      {30s, "30s"},      {1500ms, "1.5s"},    {250ms, "250ms"},        {0ns, "0ns"},
      {1us, "1µs"},      {1234ns, "1.234µs"}, {999ns, "999ns"},        {1001ms, "1.001s"},
      {120s, "120s"},    {2500us, "2.5ms"},   {1000000001ns, "1.000000001s"},
  };
  for (const Case& c : cases) EXPECT_EQ(vantor::format_duration(c.duration), c.text) << c.text;
}
