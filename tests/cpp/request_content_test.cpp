#include "interfaces/provider_record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantor {
namespace {

struct RefusalCase {
  const char* name;
  CompletionRequest request;
  ProviderRecord can_send;
  const char* refused;  // the content named in the refusal; nullptr when the request may go
  const char* why = "its service does not take them";
};

CompletionRequest with_blocks(std::vector<ContentBlock> blocks) {
  return CompletionRequest("m", {Message::user_with_content(std::move(blocks))});
}

TEST(RequestContent, RefusesWhatTheServiceCannotTake) {
  CompletionRequest text = with_blocks({ContentBlock::text("hi")});
  CompletionRequest tools = text;
  tools.with_tools({ToolDefinition{}});
  CompletionRequest empty_tools = text;
  empty_tools.with_tools({});
  CompletionRequest stops = text;
  stops.with_stop_sequences({"END"});
  CompletionRequest extra = text;
  extra.with_extra({{"seed", 7}});
  CompletionRequest empty_extra = text;
  empty_extra.with_extra(nlohmann::json::object());
  const ContentBlock url_document = ContentBlock::Document{{DocumentSource::Url{"https://x.test/a.pdf"}}, std::nullopt};
  const ContentBlock held_document = ContentBlock::Document{{DocumentSource::Opaque{"file-1"}}, std::nullopt};
  CompletionRequest by_url = with_blocks({ContentBlock::pdf("JVBERg=="), url_document});
  CompletionRequest held = with_blocks({ContentBlock::pdf("JVBERg=="), held_document});
  const std::vector<RefusalCase> cases = {
      {"plain text goes anywhere", text, {}, nullptr},
      {"tool definitions", tools, {}, "tool definitions"},
      {"an empty tool list asks for nothing", empty_tools, {}, nullptr},
      {"tools allowed", tools, {.tools = true}, nullptr},
      {"stop sequences", stops, {.tools = true}, "stop sequences"},
      {"a tool call", with_blocks({ContentBlock::tool_use("t1", "f", nlohmann::json::object())}), {}, "tool calls"},
      {"a tool result", with_blocks({ContentBlock::tool_result("t1", "ok")}), {}, "tool results"},
      {"an image", with_blocks({ContentBlock::image("image/png", "AA==")}), {.tools = true}, "images"},
      {"an image URL", with_blocks({ContentBlock::image_url("https://x.test/a.png")}), {}, "images"},
      {"images allowed", with_blocks({ContentBlock::image_url("https://x.test/a.png")}), {.vision = true}, nullptr},
      {"a document", with_blocks({ContentBlock::pdf("JVBERg==")}), {.vision = true}, "documents"},
      {"a document by URL where none go", by_url, {}, "documents"},
      {"documents by data or file id go", held, {.documents = true}, nullptr},
      {"a document by URL where only their data goes", by_url, {.documents = true}, "documents by URL",
       "its service takes a document's data or file id"},
      {"documents by URL where the service fetches them", by_url, {.documents = true, .documents_by_url = true}, nullptr},
      {"extra fields", extra, {.extra_fields = false}, "extra fields"},
      {"an empty extra object asks for nothing", empty_extra, {.extra_fields = false}, nullptr},
      {"extra fields allowed", extra, {}, nullptr},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Error> refused = refuse_unsendable(c.request, c.can_send, "acme");
    if (!c.refused) {
      EXPECT_FALSE(refused.has_value());
      continue;
    }
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->kind(), ErrorKind::InvalidRequest);
    EXPECT_EQ(refused->message(), std::string("acme cannot send ") + c.refused + ": " + c.why + ", and nothing was sent");
  }
}

}  // namespace
}  // namespace vantor
