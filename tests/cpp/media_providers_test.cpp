// The pure pieces of the providers that answer a chat with a rendered result: the rerank input,
// the answer renderings, Jina's modes, Stability's endpoints and reply and error mapping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "providers/embedding/jina.hpp"
#include "providers/embedding/text_answers.hpp"
#include "providers/image/stability.hpp"

namespace vantor {
namespace {

TEST(TextAnswers, RerankInputSplitsQueryAndDocumentLines) {
  struct Case {
    std::string text;
    std::optional<std::vector<std::string>> documents;  // none: no separator
    std::string query = "Q";
  };
  const Case cases[] = {
      {"Q\n---\nA\nB", std::vector<std::string>{"A", "B"}},
      {"Q\n---\nA\r\nB\n", std::vector<std::string>{"A", "B"}},
      {"Q\n---\nA\n\nB", std::vector<std::string>{"A", "", "B"}},
      {"Q\n---\nA\n---\nB", std::vector<std::string>{"A"}},
      {"Q\n---\n", std::vector<std::string>{}},
      {"Q ---\nA", std::nullopt},
      {"\n---\nA", std::vector<std::string>{"A"}, ""},
  };
  for (const Case& c : cases) {
    auto split = text_answers::split_rerank_input(c.text);
    ASSERT_EQ(split.has_value(), c.documents.has_value()) << c.text;
    if (!split) continue;
    EXPECT_EQ(split->query, c.query) << c.text;
    EXPECT_EQ(split->documents, *c.documents) << c.text;
  }
}

TEST(TextAnswers, Renderings) {
  EXPECT_EQ(text_answers::format_embedding_answer({}), "No embedding generated");
  EXPECT_EQ(text_answers::format_embedding_answer({{}}), "[]... (0 dimensions)");
  EXPECT_EQ(text_answers::format_embedding_answer({{0.1f, -0.25f, 1.0f}, {9.0f}}),
            "[0.100000, -0.250000, 1.000000]... (3 dimensions)");
  std::vector<float> twelve(12, 0.5f);
  EXPECT_EQ(text_answers::format_embedding_answer({twelve}),
            "[0.500000, 0.500000, 0.500000, 0.500000, 0.500000, 0.500000, 0.500000, 0.500000, 0.500000, "
            "0.500000]... (12 dimensions)");
  EXPECT_EQ(text_answers::format_rerank_answer({{2, "Berlin", 0.5}, {0, "", 0.12345}}),
            "2: Berlin (score: 0.5000)\n0:  (score: 0.1235)");
  EXPECT_EQ(text_answers::format_rerank_answer({}), "");
}

TEST(TextAnswers, TheInputIsTheFirstPlainTextOfTheLastUserMessage) {
  const std::vector<Message> chat = {Message::user("first"), Message::assistant("reply")};
  EXPECT_EQ(*text_answers::last_user_text(chat), "first");
  const std::vector<Message> image_only = {Message::user("earlier"),
                                           Message{Role::User, {ContentBlock::image("image/png", "AA==")}}};
  EXPECT_EQ(text_answers::last_user_text(image_only).error(), Error::invalid_request("No user message found"));
  EXPECT_FALSE(text_answers::last_user_text({}).ok());
}

TEST(Jina, TheModelChoosesTheCall) {
  using Mode = JinaProvider::Mode;
  const std::pair<std::string_view, Mode> cases[] = {
      {"jina-reader", Mode::Reader},           {"reader-lm-1.5b", Mode::Reader},
      {"reader-rerank", Mode::Reader},         {"jina-reader-v2", Mode::Embeddings},
      {"jina-reranker-v2", Mode::Rerank},      {"jina-colbert-v2", Mode::Rerank},
      {"jina-embeddings-v3", Mode::Embeddings}, {"", Mode::Embeddings},
  };
  for (const auto& [model, mode] : cases) EXPECT_EQ(JinaProvider::mode_of(model), mode) << model;
}

TEST(Jina, TheReaderTakesOnlyWebAddressesAndCarriesThemInTheBody) {
  EXPECT_EQ(*JinaProvider::reader_body("https://example.com/a%20b?x=1&y=2"), R"({"url":"https://example.com/a%20b?x=1&y=2"})");
  for (const char* address : {"example.com", "ftp://example.com/", "https://", "/etc/passwd"}) {
    EXPECT_EQ(JinaProvider::reader_body(address).error().kind(), ErrorKind::InvalidRequest) << address;
  }
  struct PortCase {
    const char* address;
    bool taken;
  };
  const PortCase ports[] = {
      {"https://example.com:443/", true},    {"http://example.com:65535/a", true},
      {"http://example.com:8080", true},     {"http://example.com:/", true},
      {"http://example.com:65536/", false},  {"https://example.com:99999/", false},
      {"https://example.com:0/", false},     {"https://example.com:184467440737095516160/", false},
  };
  for (const PortCase& c : ports) {
    Result<std::string> body = JinaProvider::reader_body(c.address);
    EXPECT_EQ(static_cast<bool>(body), c.taken) << c.address;
    if (!c.taken && !body) EXPECT_EQ(body.error().to_string(), "Invalid request: The reader's address names a port outside 1 to 65535");
  }
}

TEST(Stability, EachModelGoesToTheEndpointThatTakesIt) {
  struct Case {
    std::string_view model;
    std::string_view path;
    std::optional<std::string> field;
  };
  const Case cases[] = {
      {"stable-diffusion-3.5-large", "/v2beta/stable-image/generate/sd3", "sd3.5-large"},
      {"stable-diffusion-3.5-large-turbo", "/v2beta/stable-image/generate/sd3", "sd3.5-large-turbo"},
      {"stable-diffusion-3-medium", "/v2beta/stable-image/generate/sd3", "sd3-medium"},
      {"sd3.5-medium", "/v2beta/stable-image/generate/sd3", "sd3.5-medium"},
      {"stable-image-ultra", "/v2beta/stable-image/generate/ultra", std::nullopt},
      {"stable-image-core", "/v2beta/stable-image/generate/core", std::nullopt},
      {"", "/v2beta/stable-image/generate/core", std::nullopt},
  };
  for (const Case& c : cases) {
    const StabilityProvider::Endpoint endpoint = StabilityProvider::endpoint_for(c.model);
    EXPECT_EQ(endpoint.path, c.path) << c.model;
    EXPECT_EQ(endpoint.model, c.field) << c.model;
  }
}

TEST(Stability, ThePromptJoinsThePlainTextOfEveryMessage) {
  CompletionRequest request("core", {Message::system("S"), Message::user("A"),
                                     Message{Role::User, {ContentBlock::TextCached{"cached"}}}, Message::assistant("B")});
  EXPECT_EQ(StabilityProvider::prompt_of(request), "S A B");
}

TEST(Stability, RepliesAndErrors) {
  Result<CompletionResponse> drawn = StabilityProvider::decode_response(R"({"image":"aW1n","finish_reason":"SUCCESS"})", "m");
  ASSERT_TRUE(drawn.ok());
  EXPECT_EQ(drawn->content, std::vector<ContentBlock>{ContentBlock::image("image/png", "aW1n")});
  EXPECT_EQ(drawn->stop_reason, StopReason::EndTurn);
  EXPECT_EQ(drawn->id.size(), 36u);
  Result<CompletionResponse> filtered =
      StabilityProvider::decode_response(R"({"image":"aW1n","finish_reason":"CONTENT_FILTERED"})", "m");
  EXPECT_EQ(filtered->stop_reason, StopReason::ContentFilter);
  EXPECT_EQ(StabilityProvider::decode_response(R"({"finish_reason":"CONTENT_FILTERED"})", "m").error().kind(),
            ErrorKind::ContentFiltered);
  EXPECT_EQ(StabilityProvider::decode_response("{}", "m").error().kind(), ErrorKind::Other);
  EXPECT_EQ(StabilityProvider::decode_response("<html>", "m").error().kind(), ErrorKind::Json);

  struct Case {
    std::uint16_t status;
    std::string body;
    Error expected;
  };
  const Case cases[] = {
      {400, R"({"name":"bad_request","errors":["a","b"]})", Error::other("bad_request: a; b")},
      {404, R"({"name":"not_found","message":"gone"})", Error::other("not_found: gone")},
      {401, R"({"name":"unauthorized","errors":["bad key"]})", Error::authentication("unauthorized: bad key")},
      {403, R"({"name":"content_moderation","errors":["flagged"]})", Error::content_filtered("content_moderation: flagged")},
      {429, "{}", Error::rate_limited("Error: Unknown error")},
      {503, R"({"name":"busy"})", Error::server(503, "busy: Unknown error")},
      {401, "nope", Error::authentication("HTTP 401: nope")},
      {418, "nope", Error::server(418, "HTTP 418: nope")},
  };
  for (const Case& c : cases) {
    const http::ResponseHead head(c.status, "", {});
    EXPECT_EQ(StabilityProvider::map_error_response(head, c.body), c.expected) << c.status << " " << c.body;
  }
}

}  // namespace
}  // namespace vantor
