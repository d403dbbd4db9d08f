"""ThinkingConfig, StructuredOutput and CacheBreakpoint: factories, getters, reprs and errors."""

import inspect

import pytest

from vantor import CacheBreakpoint, CacheControl, StructuredOutput, ThinkingConfig, ThinkingEffort, ThinkingType
from argument_kinds import check_argument_error, Index


# (factory call, enabled, budget, effort, repr)
THINKING = [
    pytest.param(lambda: ThinkingConfig.enabled(100), True, 1024, None, "ThinkingConfig.enabled(1024)", id="raised-to-1024"),
    pytest.param(lambda: ThinkingConfig.enabled(0), True, 1024, None, "ThinkingConfig.enabled(1024)", id="zero"),
    pytest.param(lambda: ThinkingConfig.enabled(True), True, 1024, None, "ThinkingConfig.enabled(1024)", id="bool"),
    pytest.param(lambda: ThinkingConfig.enabled(1024), True, 1024, None, "ThinkingConfig.enabled(1024)", id="floor"),
    pytest.param(lambda: ThinkingConfig.enabled(1025), True, 1025, None, "ThinkingConfig.enabled(1025)", id="above"),
    pytest.param(
        lambda: ThinkingConfig.enabled(budget_tokens=2**32 - 1), True, 2**32 - 1, None,
        "ThinkingConfig.enabled(4294967295)", id="max-keyword",
    ),
    pytest.param(lambda: ThinkingConfig.enabled(Index(5000)), True, 5000, None, "ThinkingConfig.enabled(5000)", id="index"),
    pytest.param(lambda: ThinkingConfig.disabled(), False, None, None, "ThinkingConfig.disabled()", id="disabled"),
    pytest.param(
        lambda: ThinkingConfig.with_effort(ThinkingEffort.Max), True, None, ThinkingEffort.Max,
        "ThinkingConfig.with_effort(ThinkingEffort.Max)", id="effort",
    ),
    pytest.param(
        lambda: ThinkingConfig.with_effort_and_budget(ThinkingEffort.High, 100), True, 100, ThinkingEffort.High,
        "ThinkingConfig.with_effort(ThinkingEffort.High)", id="effort-budget-no-floor",
    ),
    pytest.param(
        lambda: ThinkingConfig.with_effort_and_budget(effort=ThinkingEffort.Low, budget_tokens=0), True, 0,
        ThinkingEffort.Low, "ThinkingConfig.with_effort(ThinkingEffort.Low)", id="effort-budget-zero",
    ),
]


@pytest.mark.parametrize("make, enabled, budget, effort, shown", THINKING)
def test_thinking_config(make, enabled, budget, effort, shown):
    config = make()
    assert type(config) is ThinkingConfig
    assert config.is_enabled is enabled
    assert config.thinking_type == (ThinkingType.Enabled if enabled else ThinkingType.Disabled)
    assert type(config.thinking_type) is ThinkingType
    assert config.budget_tokens == budget
    assert config.effort == effort
    if effort is not None:
        assert type(config.effort) is ThinkingEffort
    assert config.exclude_from_response is False
    assert repr(config) == shown


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: ThinkingConfig.enabled(2**32), OverflowError, "out of range integral type conversion attempted"),
        (lambda: ThinkingConfig.enabled(2**64), OverflowError, ""),  # the interpreter's own text
        (lambda: ThinkingConfig.enabled(-1), ValueError, ""),
        (lambda: ThinkingConfig.enabled(1.5), TypeError, "argument 'budget_tokens': "),
        (lambda: ThinkingConfig.enabled(None), TypeError, "argument 'budget_tokens': "),
        (lambda: ThinkingConfig.enabled("10"), TypeError, "argument 'budget_tokens': "),
        (lambda: ThinkingConfig.enabled(), TypeError, "ThinkingConfig.enabled() missing 1 required positional argument: 'budget_tokens'"),
        (lambda: ThinkingConfig.enabled(1, 2), TypeError, "ThinkingConfig.enabled() takes 1 positional argument"),
        (lambda: ThinkingConfig.disabled(1), TypeError, ""),
        (lambda: ThinkingConfig.with_effort("high"), TypeError, "argument 'effort': 'str' object cannot be cast as 'ThinkingEffort'"),
        (lambda: ThinkingConfig.with_effort(2), TypeError, "argument 'effort': "),
        (lambda: ThinkingConfig.with_effort(ThinkingType.Enabled), TypeError, "argument 'effort': "),
        (lambda: ThinkingConfig.with_effort_and_budget("high", -1), TypeError, "argument 'effort': "),  # effort first
        (lambda: ThinkingConfig.with_effort_and_budget(ThinkingEffort.Low, -1), ValueError, ""),
        (lambda: ThinkingConfig.with_effort_and_budget(ThinkingEffort.Low, 2**32), OverflowError, "out of range integral type conversion attempted"),
        (lambda: StructuredOutput.json_schema("person", []), TypeError, "argument 'schema': 'list' object cannot be cast as 'dict'"),
        (lambda: StructuredOutput.json_schema(None, {}), TypeError, "argument 'name': "),
        (lambda: StructuredOutput.json_schema("p", {"x": 2**64}), ValueError, ""),
        (lambda: StructuredOutput.json_schema("p", {1: "x"}), ValueError, ""),
        (lambda: StructuredOutput.json_schema("p"), TypeError, "StructuredOutput.json_schema() missing 1 required positional argument: 'schema'"),
        (lambda: ThinkingConfig(), TypeError, "cannot create 'vantor.ThinkingConfig' instances"),
        (lambda: StructuredOutput(), TypeError, "cannot create 'vantor.StructuredOutput' instances"),
        (lambda: CacheBreakpoint(), TypeError, "cannot create 'vantor.CacheBreakpoint' instances"),
    ],
)
def test_argument_errors(call, error, message):
    check_argument_error(call, error, message)


@pytest.mark.parametrize(
    "make, shown",
    [
        (StructuredOutput.text, "StructuredOutput.text()"),
        (StructuredOutput.json_object, "StructuredOutput.json_object()"),
        (lambda: StructuredOutput.json_schema("person", {}), 'StructuredOutput.json_schema("person", ...)'),
        (
            lambda: StructuredOutput.json_schema(name='a "b"\n', schema={"secret": "SCHEMA"}),
            'StructuredOutput.json_schema("a \\"b\\"\\n", ...)',
        ),
    ],
)
def test_structured_output(make, shown):
    output = make()
    assert type(output) is StructuredOutput
    assert repr(output) == shown
    assert [name for name in dir(output) if not name.startswith("_")] == ["json_object", "json_schema", "text"]


@pytest.mark.parametrize(
    "make, control, shown",
    [
        (CacheBreakpoint.ephemeral, CacheControl.Ephemeral, "CacheBreakpoint.ephemeral()"),
        (CacheBreakpoint.extended, CacheControl.Extended, "CacheBreakpoint.extended()"),
    ],
)
def test_cache_breakpoint(make, control, shown):
    breakpoint_ = make()
    assert breakpoint_.cache_control == control
    assert breakpoint_.cache_control is not control  # a new object per read
    assert repr(breakpoint_) == shown


def test_objects_are_immutable_and_have_no_equality():
    config = ThinkingConfig.enabled(2000)
    for attribute in ["thinking_type", "budget_tokens", "effort", "exclude_from_response", "is_enabled"]:
        with pytest.raises(AttributeError):
            setattr(config, attribute, None)
    assert config.budget_tokens == 2000
    assert ThinkingConfig.disabled() != ThinkingConfig.disabled()
    assert StructuredOutput.text() != StructuredOutput.text()
    assert CacheBreakpoint.ephemeral() != CacheBreakpoint.ephemeral()


def test_schema_is_copied_at_construction():
    schema = {"type": "object"}
    output = StructuredOutput.json_schema("s", schema)
    schema["type"] = "changed"
    assert repr(output) == 'StructuredOutput.json_schema("s", ...)'


@pytest.mark.parametrize(
    "function, signature, summary",
    [
        (ThinkingConfig.enabled, "(budget_tokens)", "Enable extended thinking with a token budget."),
        (ThinkingConfig.disabled, "()", "Disable extended thinking/reasoning."),
        (ThinkingConfig.with_effort, "(effort)", "Create a thinking config with a specific effort level."),
        (
            ThinkingConfig.with_effort_and_budget,
            "(effort, budget_tokens)",
            "Create a thinking config with effort level and token budget.",
        ),
        (CacheBreakpoint.ephemeral, "()", "Create an ephemeral cache breakpoint (5-minute TTL)."),
        (CacheBreakpoint.extended, "()", "Create an extended cache breakpoint (1-hour TTL, Anthropic beta)."),
        (StructuredOutput.json_schema, "(name, schema)", "Create a JSON schema structured output."),
        (StructuredOutput.json_object, "()", "Create a JSON object structured output (no specific schema)."),
        (StructuredOutput.text, "()", "Create a text structured output."),
    ],
)
def test_signatures_and_docstrings(function, signature, summary):
    assert str(inspect.signature(function)) == signature
    assert function.__doc__.split("\n\n")[0] == summary


def test_disabled_docstring_names_what_each_provider_does():
    assert '- OpenRouter: Sets reasoning.effort to "none"\n' in ThinkingConfig.disabled.__doc__


@pytest.mark.parametrize(
    "cls, doc",
    [
        (ThinkingConfig, "Configuration for extended thinking mode."),
        (StructuredOutput, "Configuration for structured output format."),
        (CacheBreakpoint, "Cache breakpoint configuration for prompt caching."),
    ],
)
def test_class_docstrings(cls, doc):
    assert cls.__doc__ == doc
