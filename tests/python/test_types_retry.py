"""RetryConfig: constructor, presets, getters, representation and argument errors."""

import inspect
import math

import pytest

from argument_kinds import check_argument_error
from vantor import RetryConfig

FIELDS = ("max_retries", "initial_delay_ms", "max_delay_ms", "backoff_multiplier", "jitter")
PRODUCTION = (10, 1000, 300000, 2.0, True)

# The largest delay accepted: the wrapper scales a capped delay by up to 1.25 before it sleeps,
# and the result must still fit a signed 64-bit count of nanoseconds.
MAX_DELAY_MS = 7378697629480


def values(config):
    return tuple(getattr(config, field) for field in FIELDS)


@pytest.mark.parametrize(
    "make, expected, shown",
    [
        (RetryConfig, PRODUCTION,
         "RetryConfig(max_retries=10, initial_delay_ms=1000, max_delay_ms=300000, backoff_multiplier=2, jitter=True)"),
        (RetryConfig.default, PRODUCTION, None),
        (RetryConfig.production, PRODUCTION, None),
        (RetryConfig.none, (0, 1000, 300000, 2.0, True),
         "RetryConfig(max_retries=0, initial_delay_ms=1000, max_delay_ms=300000, backoff_multiplier=2, jitter=True)"),
        (RetryConfig.conservative, (3, 1000, 30000, 2.0, True),
         "RetryConfig(max_retries=3, initial_delay_ms=1000, max_delay_ms=30000, backoff_multiplier=2, jitter=True)"),
        (lambda: RetryConfig(max_retries=5, initial_delay_ms=500, max_delay_ms=10000), (5, 500, 10000, 2.0, True),
         None),
        (lambda: RetryConfig(1, 1500, 2500, 1.5, False), (1, 1500, 2500, 1.5, False),
         "RetryConfig(max_retries=1, initial_delay_ms=1500, max_delay_ms=2500, backoff_multiplier=1.5, jitter=False)"),
        # Stored as given: no delay is compared with another.
        (lambda: RetryConfig(initial_delay_ms=5000, max_delay_ms=1000), (10, 5000, 1000, 2.0, True), None),
        (lambda: RetryConfig(max_retries=0, initial_delay_ms=0, max_delay_ms=0), (0, 0, 0, 2.0, True), None),
        (lambda: RetryConfig(max_retries=4294967295), (4294967295, 1000, 300000, 2.0, True), None),
        (lambda: RetryConfig(initial_delay_ms=MAX_DELAY_MS, max_delay_ms=MAX_DELAY_MS),
         (10, MAX_DELAY_MS, MAX_DELAY_MS, 2.0, True), None),
        (lambda: RetryConfig(backoff_multiplier=3), (10, 1000, 300000, 3.0, True), None),  # an int is a float
        (lambda: RetryConfig(initial_delay_ms=True), (10, 1, 300000, 2.0, True), None),  # a bool is an index
    ],
)
def test_values_and_representations(make, expected, shown):
    config = make()
    assert type(config) is RetryConfig
    assert values(config) == expected
    assert type(config.backoff_multiplier) is float
    if shown is not None:
        assert repr(config) == shown


def test_default_and_production_equal_the_constructor_defaults():
    assert repr(RetryConfig.default()) == repr(RetryConfig.production()) == repr(RetryConfig())


@pytest.mark.parametrize(
    "multiplier, shown",
    [
        (2.0, "2"),
        (1.5, "1.5"),
        (0.25, "0.25"),
        (0.1, "0.1"),
        (0.0, "0"),
        (1e20, "100000000000000000000"),
        (1e-7, "0.0000001"),
        (1.0000000000000002, "1.0000000000000002"),
        (math.inf, "inf"),
    ],
)
def test_multiplier_is_shown_in_its_shortest_decimal_form(multiplier, shown):
    config = RetryConfig(backoff_multiplier=multiplier)
    assert repr(config).endswith(f", backoff_multiplier={shown}, jitter=True)")
    assert config.backoff_multiplier == multiplier


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"max_retries": -1}, ValueError, "argument 'max_retries': must not be negative"),
        ({"max_retries": 4294967296}, OverflowError, "out of range integral type conversion attempted"),
        ({"initial_delay_ms": -1}, ValueError, "argument 'initial_delay_ms': must not be negative"),
        ({"max_delay_ms": 2**64}, OverflowError, "int too big to convert"),
        ({"max_retries": 1.5}, TypeError, "argument 'max_retries': "),
        ({"max_retries": "3"}, TypeError, "argument 'max_retries': "),
        ({"initial_delay_ms": None}, TypeError, "argument 'initial_delay_ms': "),
        ({"backoff_multiplier": "2"}, TypeError, "argument 'backoff_multiplier': "),
        ({"jitter": 1}, TypeError, "argument 'jitter': 'int' object cannot be cast as 'bool'"),
        ({"jitter": None}, TypeError, "argument 'jitter': 'NoneType' object cannot be cast as 'bool'"),
        ({"retries": 3}, TypeError, "RetryConfig.__new__() got an unexpected keyword argument 'retries'"),
        # Values the retry wrapper could not turn into a wait are refused here.
        ({"max_delay_ms": 2**64 - 1}, ValueError,
         f"max_delay_ms must be at most {MAX_DELAY_MS} milliseconds, got 18446744073709551615"),
        ({"initial_delay_ms": MAX_DELAY_MS + 1}, ValueError,
         f"initial_delay_ms must be at most {MAX_DELAY_MS} milliseconds, got {MAX_DELAY_MS + 1}"),
        ({"backoff_multiplier": -0.5}, ValueError, "backoff_multiplier must be zero or more, got -0.5"),
        ({"backoff_multiplier": -math.inf}, ValueError, "backoff_multiplier must be zero or more, got -inf"),
        ({"backoff_multiplier": math.nan}, ValueError, "backoff_multiplier must be zero or more, got NaN"),
    ],
)
def test_argument_errors(kwargs, error, message):
    check_argument_error(lambda: RetryConfig(**kwargs), error, message)


def test_positional_arguments_are_bounded_by_the_signature():
    with pytest.raises(TypeError, match=r"takes at most 5 arguments|takes from 0 to 5 positional arguments"):
        RetryConfig(1, 2, 3, 4.0, True, 6)


def test_the_first_bad_argument_in_signature_order_is_reported():
    with pytest.raises(TypeError, match="argument 'max_retries'"):
        RetryConfig(max_retries="x", jitter="y")


def test_docstrings_and_signatures():
    assert str(inspect.signature(RetryConfig)) == (
        "(max_retries=10, initial_delay_ms=1000, max_delay_ms=300000, backoff_multiplier=2.0, jitter=True)"
    )
    assert RetryConfig.__doc__.split("\n\n")[0] == "Configuration for retry behavior on transient failures."
    for preset in (RetryConfig.default, RetryConfig.production, RetryConfig.conservative, RetryConfig.none):
        assert str(inspect.signature(preset)) == "()"
    assert RetryConfig.default.__doc__.startswith("Production-ready config with aggressive retry.\n\n10 retries")
    assert RetryConfig.production.__doc__.startswith("Alias for default() - production-ready config.")
    assert RetryConfig.conservative.__doc__.startswith("Conservative config for latency-sensitive operations.")
    assert RetryConfig.none.__doc__.startswith("Disabled retry - operations fail immediately on first error.")
    assert RetryConfig.max_delay_ms.__doc__ == "Maximum delay between retries in milliseconds."


def test_getters_are_read_only():
    config = RetryConfig()
    with pytest.raises(AttributeError):
        config.max_retries = 1
    assert config.max_retries == 10
