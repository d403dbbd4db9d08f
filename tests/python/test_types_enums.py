"""The enumeration classes: members as class attributes, their three faces, comparison and hash."""

import operator

import pytest

from vantor import (
    BatchStatus,
    CacheControl,
    Role,
    StopReason,
    StreamEventType,
    ThinkingConfig,
    ThinkingEffort,
    ThinkingType,
)

# Every class with its members in declaration order (the position is the int) and wire texts.
ENUMERATIONS = {
    Role: [("System", "system"), ("User", "user"), ("Assistant", "assistant")],
    StopReason: [
        ("EndTurn", "end_turn"),
        ("MaxTokens", "max_tokens"),
        ("ToolUse", "tool_use"),
        ("StopSequence", "stop_sequence"),
        ("ContentFilter", "content_filter"),
        ("PauseTurn", "pause_turn"),
    ],
    StreamEventType: [
        ("MessageStart", "message_start"),
        ("ContentBlockStart", "content_block_start"),
        ("ContentBlockDelta", "content_block_delta"),
        ("ContentBlockStop", "content_block_stop"),
        ("MessageDelta", "message_delta"),
        ("MessageStop", "message_stop"),
        ("Ping", "ping"),
        ("Error", "error"),
    ],
    CacheControl: [("Ephemeral", "ephemeral"), ("Extended", "extended")],
    ThinkingType: [("Enabled", "enabled"), ("Disabled", "disabled")],
    ThinkingEffort: [("Low", "low"), ("Medium", "medium"), ("High", "high"), ("Max", "max")],
    BatchStatus: [
        ("Validating", "validating"),
        ("InProgress", "in_progress"),
        ("Finalizing", "finalizing"),
        ("Completed", "completed"),
        ("Failed", "failed"),
        ("Expired", "expired"),
        ("Cancelled", "cancelled"),
    ],
}

MEMBERS = [
    pytest.param(cls, position, name, wire, id=f"{cls.__name__}.{name}")
    for cls, members in ENUMERATIONS.items()
    for position, (name, wire) in enumerate(members)
]

DOCSTRINGS = {
    Role: "Message role in a conversation.\n\n- `System`: System message providing context or "
    "instructions\n- `User`: User message\n- `Assistant`: Assistant (LLM) message",
    StopReason: "Reason the model stopped generating.\n\n- `EndTurn`: Natural end of response\n"
    "- `MaxTokens`: Hit max tokens limit\n- `ToolUse`: Model wants to use a tool\n"
    "- `StopSequence`: Hit a stop sequence\n- `ContentFilter`: Response was filtered by content moderation\n"
    "- `PauseTurn`: The service paused a long turn; send the response back to continue",
    StreamEventType: "Streaming event type.",
    CacheControl: "Cache control type for prompt caching.\n\n- `Ephemeral`: 5-minute TTL cache\n"
    "- `Extended`: 1-hour TTL cache (Anthropic beta)",
    ThinkingType: "Thinking mode type.\n\n- `Enabled`: Extended thinking is enabled with a token budget\n"
    "- `Disabled`: Extended thinking is disabled",
    ThinkingEffort: "Thinking/reasoning effort level.\n\nControls how much computational effort the model "
    "spends on reasoning.\nSupported by providers like OpenRouter that offer reasoning effort controls.\n\n"
    "- `Low`: Minimal reasoning effort\n- `Medium`: Balanced reasoning effort (default for most tasks)\n"
    "- `High`: High reasoning effort for complex problems\n- `Max`: Maximum reasoning effort",
    BatchStatus: "Batch job status.",
}


@pytest.mark.parametrize("cls, position, name, wire", MEMBERS)
def test_member_faces(cls, position, name, wire):
    member = getattr(cls, name)
    assert type(member) is cls
    assert getattr(cls, name) is member  # made once, with the class
    assert repr(member) == f"{cls.__name__}.{name}"
    assert str(member) == wire
    assert f"{member}" == wire
    assert int(member) == position
    assert member == position and not member != position
    assert member != position + 1 and not member == position + 1
    assert bool(member) is True  # position 0 included


@pytest.mark.parametrize("cls", ENUMERATIONS, ids=lambda cls: cls.__name__)
def test_class_attributes_docstring_and_no_construction(cls):
    names = [name for name, _ in ENUMERATIONS[cls]]
    members_in_dict = [key for key, value in vars(cls).items() if isinstance(value, cls)]
    assert members_in_dict == names  # declaration order
    assert cls.__doc__ == DOCSTRINGS[cls]
    with pytest.raises(TypeError, match=rf"cannot create 'vantor.{cls.__name__}' instances"):
        cls()
    with pytest.raises(TypeError):
        list(cls)


@pytest.mark.parametrize(
    "left, right, equal",
    [
        (StopReason.EndTurn, StopReason.EndTurn, True),
        (StopReason.EndTurn, StopReason.MaxTokens, False),
        (StopReason.EndTurn, 0, True),
        (StopReason.MaxTokens, True, True),  # a bool is an int
        (StopReason.EndTurn, False, True),
        (StopReason.ContentFilter, 4, True),
        (StopReason.EndTurn, -1, False),
        (StopReason.EndTurn, 2**70, False),  # beyond 64 bits: just not equal
        (StopReason.EndTurn, "end_turn", False),
        (StopReason.EndTurn, 0.0, False),  # a float has no __index__
        (StopReason.EndTurn, None, False),
        (StopReason.EndTurn, Role.System, False),  # equal ints, different classes
        (ThinkingType.Enabled, CacheControl.Ephemeral, False),
    ],
)
def test_equality(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is (not equal)
    assert (right == left) is equal  # reflected


def test_equality_accepts_objects_with_index():
    class Index:
        def __index__(self):
            return 2

    assert StopReason.ToolUse == Index()
    assert StopReason.EndTurn != Index()


@pytest.mark.parametrize("compare", [operator.lt, operator.le, operator.gt, operator.ge])
@pytest.mark.parametrize("other", [StopReason.MaxTokens, 1])
def test_ordering_is_not_defined(compare, other):
    with pytest.raises(TypeError, match="not supported between instances"):
        compare(StopReason.EndTurn, other)


def test_members_are_not_indexes():
    with pytest.raises(TypeError):
        [10, 20, 30][Role.User]
    with pytest.raises(TypeError):
        operator.index(Role.User)


@pytest.mark.parametrize("cls, position, name, wire", MEMBERS)
def test_hash_agrees_with_equality(cls, position, name, wire):
    # A member equals the int of its position, so it hashes as that int and finds it in a dict.
    member = getattr(cls, name)
    assert hash(member) == hash(position)
    assert {position: "found"}.get(member) == "found"
    assert {member: "found"}.get(position) == "found"


def test_members_of_different_classes_stay_distinct_keys():
    table = {Role.System: "role", StopReason.EndTurn: "stop"}
    assert len(table) == 2
    assert table[Role.System] == "role" and table[StopReason.EndTurn] == "stop"


@pytest.mark.parametrize(
    "attribute, true_for",
    [
        ("is_tool_use", {StopReason.ToolUse}),
        ("is_complete", {StopReason.EndTurn}),  # not StopSequence
    ],
)
def test_stop_reason_queries(attribute, true_for):
    for name, _ in ENUMERATIONS[StopReason]:
        member = getattr(StopReason, name)
        assert getattr(member, attribute) is (member in true_for), name


@pytest.mark.parametrize(
    "status, processing, success",
    [
        (BatchStatus.Validating, True, False),
        (BatchStatus.InProgress, True, False),
        (BatchStatus.Finalizing, True, False),
        (BatchStatus.Completed, False, True),
        (BatchStatus.Failed, False, False),
        (BatchStatus.Expired, False, False),
        (BatchStatus.Cancelled, False, False),
    ],
)
def test_batch_status_queries(status, processing, success):
    assert status.is_processing is processing
    assert status.is_done is (not processing)
    assert status.is_success is success


def test_stream_event_type_is_done_only_for_message_stop():
    done = [name for name, _ in ENUMERATIONS[StreamEventType] if getattr(StreamEventType, name).is_done]
    assert done == ["MessageStop"]  # an Error event is not a normal end


def test_query_attributes_are_read_only():
    with pytest.raises(AttributeError):
        StopReason.ToolUse.is_tool_use = False
    assert StopReason.ToolUse.is_tool_use is True


def test_getter_values_are_new_objects_equal_to_the_members():
    effort = ThinkingConfig.with_effort(ThinkingEffort.Max).effort
    assert effort == ThinkingEffort.Max
    assert effort is not ThinkingEffort.Max
    assert hash(effort) == hash(ThinkingEffort.Max)
    assert repr(effort) == "ThinkingEffort.Max"


def test_arguments_accept_only_members_of_their_class():
    for wrong in ["high", 2, ThinkingType.Enabled, None]:
        with pytest.raises(TypeError, match="^argument 'effort': "):
            ThinkingConfig.with_effort(wrong)
