"""100,000 create/drop cycles of each message, option and tool class must not leak.

Three detectors: the reference count of every class involved (each live instance holds one on
its type), the reference counts of the arguments shared by all cycles, and the resident memory,
with payloads large enough that one leaked copy per cycle would grow it far past the threshold.
"""

import pytest

from leak_check import PAYLOAD, LeakCheck, refused
from vantor import (
    BatchStatus,
    CacheBreakpoint,
    CacheControl,
    ContentBlock,
    Message,
    Role,
    StopReason,
    StreamEventType,
    StructuredOutput,
    ThinkingConfig,
    ThinkingEffort,
    ThinkingType,
    ToolBuilder,
    ToolDefinition,
)

BIG_DICT = {"items": [PAYLOAD], "nested": {"text": PAYLOAD, "numbers": list(range(20))}}
BAD_DICT = {"ok": PAYLOAD, "zz": 2**64}  # refused after a payload was converted
VALUES = ["celsius", "fahrenheit", PAYLOAD]
BLOCKS = [ContentBlock.text(PAYLOAD), ContentBlock.tool_use("id", "name", BIG_DICT)]
BLOCKS_WITH_A_STRANGER = [ContentBlock.text(PAYLOAD), 1]

CLASSES = [
    Role, StopReason, StreamEventType, CacheControl, ThinkingType, ThinkingEffort, BatchStatus,
    ContentBlock, Message, ThinkingConfig, StructuredOutput, CacheBreakpoint, ToolBuilder, ToolDefinition,
]
SHARED = [PAYLOAD, BIG_DICT, BAD_DICT, VALUES, BLOCKS, BLOCKS_WITH_A_STRANGER, *BLOCKS]


def tool_use_cycle():
    block = ContentBlock.tool_use("id", PAYLOAD, BIG_DICT)
    block.as_tool_use()
    repr(block)


def message_cycle():
    message = Message.user(PAYLOAD)
    message.content, message.role, message.text_content(), message.tool_uses(), repr(message)


def message_with_blocks_cycle():
    message = Message.assistant_with_content(BLOCKS)
    message.content, message.tool_uses(), message.has_tool_use(), repr(message)


def thinking_cycle():
    config = ThinkingConfig.with_effort_and_budget(ThinkingEffort.High, 5000)
    config.effort, config.thinking_type, config.budget_tokens, repr(config)


def builder_cycle():
    builder = (
        ToolBuilder(PAYLOAD)
        .description(PAYLOAD)
        .string_param("a", PAYLOAD)
        .array_param("b", PAYLOAD, "string", required=False)
        .enum_param("c", PAYLOAD, VALUES)
        .custom_param("d", BIG_DICT)
    )
    tool = builder.build()
    tool.input_schema, tool.name, tool.description, repr(builder), repr(tool)


def definition_cycle():
    tool = ToolDefinition(PAYLOAD, PAYLOAD, BIG_DICT)
    tool.input_schema, repr(tool)


CASES = {
    "text": lambda: ContentBlock.text(PAYLOAD).text_value,
    "image": lambda: repr(ContentBlock.image("image/png", PAYLOAD)),
    "image_url": lambda: repr(ContentBlock.image_url(PAYLOAD)),
    "tool_use": tool_use_cycle,
    "tool_result": lambda: ContentBlock.tool_result("id", PAYLOAD, is_error=True).as_tool_result(),
    "thinking": lambda: ContentBlock.thinking(PAYLOAD).thinking_content,
    "pdf": lambda: ContentBlock.pdf(PAYLOAD).is_document,
    "text_cached": lambda: ContentBlock.text_cached(PAYLOAD).text_value,
    "message": message_cycle,
    "message_with_blocks": message_with_blocks_cycle,
    "thinking_config": thinking_cycle,
    "thinking_enabled": lambda: ThinkingConfig.enabled(100).budget_tokens,
    "structured_output": lambda: repr(StructuredOutput.json_schema(PAYLOAD, BIG_DICT)),
    "structured_text": lambda: (StructuredOutput.text(), StructuredOutput.json_object()),
    "cache_breakpoint": lambda: CacheBreakpoint.extended().cache_control,
    "enum_queries": lambda: (StopReason.EndTurn.is_complete, BatchStatus.Failed.is_done, str(Role.User), hash(Role.User)),
    "tool_builder": builder_cycle,
    "tool_definition": definition_cycle,
    # Failures part-way through a conversion must release what was already made.
    "refused_tool_input": lambda: refused(ValueError, lambda: ContentBlock.tool_use("id", PAYLOAD, BAD_DICT)),
    "refused_block_list": lambda: refused(TypeError, lambda: Message.user_with_content(BLOCKS_WITH_A_STRANGER)),
    "refused_custom_schema": lambda: refused(ValueError, lambda: ToolBuilder(PAYLOAD).custom_param("d", BAD_DICT)),
    "refused_effort": lambda: refused(TypeError, lambda: ThinkingConfig.with_effort(PAYLOAD)),
    "refused_schema_kind": lambda: refused(TypeError, lambda: StructuredOutput.json_schema(PAYLOAD, VALUES)),
}


LEAKS = LeakCheck(CLASSES, SHARED)


@pytest.mark.parametrize("cycle", CASES.values(), ids=CASES.keys())
def test_no_leak(cycle):
    LEAKS.assert_no_leak(cycle)


def test_the_detectors_see_a_real_leak():
    LEAKS.assert_sees_a_leak(lambda: ContentBlock.text(PAYLOAD + "x"), ContentBlock)
