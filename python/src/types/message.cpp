#include "types/message.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "types/quoted.hpp"

namespace vantor::py {
namespace {

// ---- ContentBlock -------------------------------------------------------------------------------

ContentBlock text_block(const glue::Args& args) {
  std::string text = args.get<std::string>(0);
  return ContentBlock::text(std::move(text), args.get_optional<std::string>(1));
}

ContentBlock image_block(const glue::Args& args) {
  std::string media_type = args.get<std::string>(0);
  return ContentBlock::image(std::move(media_type), args.get<std::string>(1));
}

ContentBlock image_url_block(const glue::Args& args) { return ContentBlock::image_url(args.get<std::string>(0)); }

ContentBlock tool_use_block(const glue::Args& args) {
  std::string id = args.get<std::string>(0);
  std::string name = args.get<std::string>(1);
  JsonValue input = args.get<glue::JsonDict>(2).value;
  return ContentBlock::tool_use(std::move(id), std::move(name), std::move(input), args.get_optional<std::string>(3));
}

ContentBlock tool_result_block(const glue::Args& args) {
  std::string tool_use_id = args.get<std::string>(0);
  std::string content = args.get<std::string>(1);
  return ContentBlock::tool_result(std::move(tool_use_id), std::move(content), args.get_or<bool>(2, false));
}

ContentBlock thinking_block(const glue::Args& args) {
  std::string thinking = args.get<std::string>(0);
  return ContentBlock::thinking(std::move(thinking), args.get_optional<std::string>(1));
}

ContentBlock redacted_thinking_block(const glue::Args& args) {
  return ContentBlock::redacted_thinking(args.get<std::string>(0));
}

ContentBlock pdf_block(const glue::Args& args) { return ContentBlock::pdf(args.get<std::string>(0)); }

ContentBlock text_cached_block(const glue::Args& args) {
  return ContentBlock::text_cached(args.get<std::string>(0));
}

bool block_is_text(const ContentBlock& block) { return block.is_text(); }
bool block_is_tool_use(const ContentBlock& block) { return block.is_tool_use(); }
bool block_is_tool_result(const ContentBlock& block) { return block.is_tool_result(); }
bool block_is_document(const ContentBlock& block) { return block.is_document(); }
bool block_is_thinking(const ContentBlock& block) { return block.is_thinking(); }
bool block_is_image(const ContentBlock& block) { return block.is_image(); }
std::optional<std::string_view> block_text_value(const ContentBlock& block) { return block.text_value(); }
std::optional<std::string_view> block_thinking_content(const ContentBlock& block) { return block.thinking_content(); }
std::optional<std::string_view> block_signature(const ContentBlock& block) { return block.signature(); }
bool block_is_redacted_thinking(const ContentBlock& block) { return block.is_redacted_thinking(); }

glue::Ref block_as_tool_use(const ContentBlock& block) {
  const ContentBlock::ToolUse* use = block.as_tool_use();
  if (use == nullptr) return glue::Ref::none();
  return glue::to_python(std::tuple<std::string_view, std::string_view, glue::Ref>(
      use->id, use->name, glue::json_to_python(use->input)));
}

glue::Ref block_as_tool_result(const ContentBlock& block) {
  const ContentBlock::ToolResult* result = block.as_tool_result();
  if (result == nullptr) return glue::Ref::none();
  return glue::to_python(
      std::tuple<std::string_view, std::string_view, bool>(result->tool_use_id, result->content, result->is_error));
}

// Shows what identifies a block, never its payload (image data, tool input, thinking text) nor
// its signature.
std::string block_repr(const ContentBlock& block) {
  return std::visit(
      [](const auto& kind) -> std::string {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, ContentBlock::Text>) {
          return "ContentBlock.text(" + quoted_text(preview(kind.text)) + ")";
        } else if constexpr (std::is_same_v<K, ContentBlock::Image>) {
          return "ContentBlock.image(" + quoted_text(kind.media_type) + ", ...)";
        } else if constexpr (std::is_same_v<K, ContentBlock::ImageUrl>) {
          return "ContentBlock.image_url(" + quoted_text(kind.url) + ")";
        } else if constexpr (std::is_same_v<K, ContentBlock::ToolUse>) {
          return "ContentBlock.tool_use(" + quoted_text(kind.id) + ", " + quoted_text(kind.name) + ", ...)";
        } else if constexpr (std::is_same_v<K, ContentBlock::ToolResult>) {
          return "ContentBlock.tool_result(" + quoted_text(kind.tool_use_id) +
                 ", is_error=" + (kind.is_error ? "true" : "false") + ")";
        } else if constexpr (std::is_same_v<K, ContentBlock::Thinking>) {
          return kind.redacted ? "ContentBlock.redacted_thinking(...)" : "ContentBlock.thinking(...)";
        } else if constexpr (std::is_same_v<K, ContentBlock::Document>) {
          return "ContentBlock.document(...)";
        } else {
          static_assert(std::is_same_v<K, ContentBlock::TextCached>);
          return "ContentBlock.text_cached(...)";
        }
      },
      block.kind());
}

constexpr glue::MethodDef kBlockMethods[] = {
    glue::static_method<&text_block>("text",
                                     "text(text, signature=None)\n--\n\n"
                                     "Create a text content block.\n\n"
                                     "Args:\n    text: The text content\n"
                                     "    signature: The service's signature that came with it, if any\n\n"
                                     "Returns:\n    ContentBlock: A text content block"),
    glue::static_method<&image_block>("image",
                                      "image(media_type, data)\n--\n\n"
                                      "Create an image content block from base64 data.\n\n"
                                      "Args:\n    media_type: MIME type (e.g., \"image/png\", \"image/jpeg\")\n"
                                      "    data: Base64-encoded image data\n\n"
                                      "Returns:\n    ContentBlock: An image content block"),
    glue::static_method<&image_url_block>("image_url",
                                          "image_url(url)\n--\n\n"
                                          "Create an image content block from URL.\n\n"
                                          "Args:\n    url: URL of the image\n\n"
                                          "Returns:\n    ContentBlock: An image URL content block"),
    glue::static_method<&tool_use_block>("tool_use",
                                         "tool_use(id, name, input, signature=None)\n--\n\n"
                                         "Create a tool use content block.\n\n"
                                         "Args:\n    id: Unique identifier for this tool use\n"
                                         "    name: Name of the tool to use\n"
                                         "    input: Tool input as a dictionary\n"
                                         "    signature: The service's signature that came with it, if any\n\n"
                                         "Returns:\n    ContentBlock: A tool use content block"),
    glue::static_method<&tool_result_block>("tool_result",
                                            "tool_result(tool_use_id, content, is_error=False)\n--\n\n"
                                            "Create a tool result content block.\n\n"
                                            "Args:\n    tool_use_id: ID of the tool use this is responding to\n"
                                            "    content: Result content as string\n"
                                            "    is_error: Whether this result represents an error\n\n"
                                            "Returns:\n    ContentBlock: A tool result content block"),
    glue::static_method<&thinking_block>("thinking",
                                         "thinking(thinking, signature=None)\n--\n\n"
                                         "Create a thinking content block.\n\n"
                                         "Args:\n    thinking: The thinking/reasoning content\n"
                                         "    signature: The service's signature of the reasoning, if any\n\n"
                                         "Returns:\n    ContentBlock: A thinking content block"),
    glue::static_method<&redacted_thinking_block>("redacted_thinking",
                                                  "redacted_thinking(data)\n--\n\n"
                                                  "Create a redacted thinking content block.\n\n"
                                                  "Args:\n    data: The service's encrypted reasoning data\n\n"
                                                  "Returns:\n    ContentBlock: A redacted thinking content block"),
    glue::static_method<&pdf_block>("pdf",
                                    "pdf(data)\n--\n\n"
                                    "Create a PDF document content block.\n\n"
                                    "Args:\n    data: Base64-encoded PDF data\n\n"
                                    "Returns:\n    ContentBlock: A PDF document content block"),
    glue::static_method<&text_cached_block>("text_cached",
                                            "text_cached(text)\n--\n\n"
                                            "Create a text content block with ephemeral caching.\n\n"
                                            "Args:\n    text: The text content\n\n"
                                            "Returns:\n    ContentBlock: A cached text content block"),
    glue::method<&block_as_tool_use>("as_tool_use",
                                     "as_tool_use($self)\n--\n\n"
                                     "Get tool use details if this is a tool use block.\n\n"
                                     "Returns:\n    tuple[str, str, dict[str, Any]] | None: (id, name, input) of a tool use block, "
                                     "else None"),
    glue::method<&block_as_tool_result>("as_tool_result",
                                        "as_tool_result($self)\n--\n\n"
                                        "Get tool result details if this is a tool result block.\n\n"
                                        "Returns:\n    tuple[str, str, bool] | None: (tool_use_id, content, is_error) of a tool "
                                        "result block, else None"),
};

constexpr glue::PropertyDef kBlockProperties[] = {
    glue::getter<&block_is_text>("is_text", "True if this is a text block."),
    glue::getter<&block_is_tool_use>("is_tool_use", "True if this is a tool use block."),
    glue::getter<&block_is_tool_result>("is_tool_result", "True if this is a tool result block."),
    glue::getter<&block_is_document>("is_document", "True if this is a document block."),
    glue::getter<&block_is_thinking>("is_thinking", "True if this is a thinking block."),
    glue::getter<&block_is_image>("is_image", "True if this is an image block."),
    glue::getter<&block_text_value>("text_value", "Get text content if this is a text block."),
    glue::getter<&block_thinking_content>("thinking_content", "Get thinking content if this is a thinking block."),
    glue::getter<&block_signature>("signature",
                                   "The service's signature of a text, tool use or thinking block (the data of a "
                                   "redacted thinking block), to be sent back unchanged."),
    glue::getter<&block_is_redacted_thinking>("is_redacted_thinking", "True if this is a redacted thinking block."),
};

constexpr glue::SlotDef kBlockSlots[] = {glue::repr<&block_repr>()};

// ---- Message ------------------------------------------------------------------------------------

Message system_message(const glue::Args& args) { return Message::system(args.get<std::string>(0)); }
Message user_message(const glue::Args& args) { return Message::user(args.get<std::string>(0)); }
Message assistant_message(const glue::Args& args) { return Message::assistant(args.get<std::string>(0)); }

Message user_with_content(const glue::Args& args) {
  return Message::user_with_content(args.get<std::vector<ContentBlock>>(0));
}
Message assistant_with_content(const glue::Args& args) {
  return Message::assistant_with_content(args.get<std::vector<ContentBlock>>(0));
}
Message tool_results_message(const glue::Args& args) {
  return Message::tool_results(args.get<std::vector<ContentBlock>>(0));
}

Role message_role(const Message& message) { return message.role; }
std::vector<ContentBlock> message_content(const Message& message) { return message.content; }
std::string message_text_content(const Message& message) { return message.text_content(); }
bool message_has_tool_use(const Message& message) { return message.has_tool_use(); }
std::vector<ContentBlock> message_tool_uses(const Message& message) { return message.tool_uses(); }

// "Message.user(\"Hello\")": the factory of the role and a preview of the text blocks.
std::string message_repr(const Message& message) {
  return "Message." + std::string(to_string(message.role)) + "(" + quoted_text(preview(message.text_content())) + ")";
}

constexpr glue::MethodDef kMessageMethods[] = {
    glue::static_method<&system_message>("system",
                                         "system(text)\n--\n\n"
                                         "Create a system message with text content.\n\n"
                                         "Args:\n    text: The system prompt text\n\n"
                                         "Returns:\n    Message: A system message"),
    glue::static_method<&user_message>("user",
                                       "user(text)\n--\n\n"
                                       "Create a user message with text content.\n\n"
                                       "Args:\n    text: The user message text\n\n"
                                       "Returns:\n    Message: A user message"),
    glue::static_method<&assistant_message>("assistant",
                                            "assistant(text)\n--\n\n"
                                            "Create an assistant message with text content.\n\n"
                                            "Args:\n    text: The assistant response text\n\n"
                                            "Returns:\n    Message: An assistant message"),
    glue::static_method<&user_with_content>("user_with_content",
                                            "user_with_content(content)\n--\n\n"
                                            "Create a user message with multiple content blocks.\n\n"
                                            "Args:\n    content: List of content blocks\n\n"
                                            "Returns:\n    Message: A user message with the given content"),
    glue::static_method<&assistant_with_content>("assistant_with_content",
                                                 "assistant_with_content(content)\n--\n\n"
                                                 "Create an assistant message with multiple content blocks.\n\n"
                                                 "Args:\n    content: List of content blocks\n\n"
                                                 "Returns:\n    Message: An assistant message with the given content"),
    glue::static_method<&tool_results_message>("tool_results",
                                               "tool_results(results)\n--\n\n"
                                               "Create a user message with tool results.\n\n"
                                               "Args:\n    results: List of tool result content blocks\n\n"
                                               "Returns:\n    Message: A user message containing tool results"),
    glue::method<&message_text_content>("text_content",
                                        "text_content($self)\n--\n\n"
                                        "Get all text content from the message concatenated.\n\n"
                                        "Returns:\n    str: All text content joined together"),
    glue::method<&message_has_tool_use>("has_tool_use",
                                        "has_tool_use($self)\n--\n\n"
                                        "Check if the message contains any tool use blocks.\n\n"
                                        "Returns:\n    bool: True if there are tool use blocks"),
    glue::method<&message_tool_uses>("tool_uses",
                                     "tool_uses($self)\n--\n\n"
                                     "Extract all tool use blocks from the message.\n\n"
                                     "Returns:\n    List[ContentBlock]: List of tool use content blocks"),
};

constexpr glue::PropertyDef kMessageProperties[] = {
    glue::getter<&message_role>("role", "The role of the message sender."),
    glue::getter<&message_content>("content", "The content blocks in this message."),
};

constexpr glue::SlotDef kMessageSlots[] = {glue::repr<&message_repr>()};

}  // namespace

template <>
const glue::ClassSpec glue::Class<ContentBlock>::spec = {
    .name = "ContentBlock",
    .doc = "A block of content within a message.\n"
           "\n"
           "Use the static factory methods to create instances:\n"
           "- `ContentBlock.text(\"Hello\")`\n"
           "- `ContentBlock.image(\"image/png\", base64_data)`\n"
           "- `ContentBlock.tool_use(id, name, input_dict)`",
    .methods = kBlockMethods,
    .properties = kBlockProperties,
    .slots = kBlockSlots,
};

template <>
const glue::ClassSpec glue::Class<Message>::spec = {
    .name = "Message",
    .doc = "A message in a conversation.\n"
           "\n"
           "Use the static factory methods to create instances:\n"
           "- `Message.system(\"You are helpful\")`\n"
           "- `Message.user(\"Hello\")`\n"
           "- `Message.assistant(\"Hi there\")`",
    .methods = kMessageMethods,
    .properties = kMessageProperties,
    .slots = kMessageSlots,
};

}  // namespace vantor::py
