"""The quick-start example (examples/quickstart.py) as a new user runs it: without a key it does the
main job against its own local stand-in and says so; with a key it asks the service (here the
mock on api.openai.com)."""

from __future__ import annotations

import ast
import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

import vantor
from mock import anthropic, openai
from test_readme import python_blocks

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "quickstart.py"
KEYS = ("ANTHROPIC_API_KEY", "OPENAI_API_KEY")


def run_example(build_dir: Path, **environment: str) -> subprocess.CompletedProcess:
    env = {name: value for name, value in os.environ.items() if name not in KEYS}
    return subprocess.run([sys.executable, str(EXAMPLE)], capture_output=True, text=True, timeout=60,
                          env={**env, "PYTHONPATH": str(build_dir / "python"), **environment})


def cheapest_chat_model_line(output: str) -> vantor.ModelInfo:
    line = next(line for line in output.splitlines() if line.startswith("Cheapest chat model"))
    return vantor.get_model_info(line.split(": ", 1)[1].split(" ", 1)[0])


def test_without_a_key_the_main_job_runs_against_the_labelled_stand_in(mock, build_dir):
    # The suite's own mock answers every provider host here: a request that left the stand-in
    # for a real service's address would reach it unmatched and fail the test.
    done = run_example(build_dir)
    assert (done.returncode, done.stderr) == (0, "")
    out = done.stdout
    assert "LOCAL STAND-IN of the OpenAI API on 127.0.0.1" in out
    label = "[local stand-in, canned answers]"
    for expected in (
        f"Completion {label}:\nA model of language.\n",
        f"Streamed {label}:\nA model of language.\n",
        f"Tool round trip {label}:\nthe model asks for get_weather({{'city': 'Paris'}})\nIn Paris: 18 degrees, sunny\n",
        "The stand-in answered 4 requests; nothing was sent off this machine.",
    ):
        assert expected in out
    assert "Catalog: openai/gpt-5.4 (gpt-5.4): $2.5 in, $15 out per million tokens" in out
    cheapest = cheapest_chat_model_line(out)
    assert cheapest.id.startswith("openai/") and cheapest.description.split(";")[0] == "Chat model"
    assert mock.requests == []


def test_with_an_openai_key_the_main_job_asks_openai(mock, build_dir):
    mock.on("POST", openai.CHAT_PATH, openai.chat_stand_in, host="api.openai.com")
    done = run_example(build_dir, OPENAI_API_KEY="sk-test-example")
    assert (done.returncode, done.stderr) == (0, "")
    assert "stand-in" not in done.stdout.lower()
    assert "Tool round trip from openai/gpt-5.4:\nthe model asks for get_weather" in done.stdout
    assert len(mock.requests) == 4
    assert {sent.headers["authorization"] for sent in mock.requests} == {"Bearer sk-test-example"}
    assert cheapest_chat_model_line(done.stdout).id.startswith("openai/")


def test_with_an_anthropic_key_the_main_job_asks_anthropic(mock, build_dir):
    mock.on("POST", anthropic.MESSAGES_PATH, host=anthropic.HOST).reply(
        anthropic.service(api_key="sk-ant-example", text="A model of language."))
    done = run_example(build_dir, ANTHROPIC_API_KEY="sk-ant-example")
    assert (done.returncode, done.stderr) == (0, "")
    # This service answers the tool question in words, so the round trip ends after one request.
    assert done.stdout.count("A model of language.") == 3
    sent = [request.json() for request in mock.requests]
    assert [body.get("stream", False) for body in sent] == [False, True, False]
    assert sent[2]["tools"][0]["name"] == "get_weather"
    assert cheapest_chat_model_line(done.stdout).id.startswith("anthropic/")


def retired(info: vantor.ModelInfo) -> bool:
    """Whether the catalog gives the model a retirement, past or to come ("retires 2027-01-14",
    "retired: no longer in its maker's lineup")."""
    return info.status != vantor.ModelStatus.Current or "retire" in info.description


def named_models(source: str) -> set[str]:
    """The text literals of `source` that the catalog knows as a model."""
    return {node.value for node in ast.walk(ast.parse(source))
            if isinstance(node, ast.Constant) and isinstance(node.value, str) and vantor.get_model_info(node.value)}


def example_models() -> dict[str, str]:
    spec = importlib.util.spec_from_file_location("quickstart", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)  # its main job runs only as a script
    return module.MODELS


def test_the_example_asks_models_its_catalog_knows_for_each_key():
    assert set(example_models()) == set(KEYS)
    assert all(vantor.get_model_info(model) for model in example_models().values())


@pytest.mark.parametrize("where, source", [
    ("examples/quickstart.py", EXAMPLE.read_text(encoding="utf-8")),
    *((f"README.md python block {number}", block) for number, block in enumerate(python_blocks(), 1)),
])
def test_the_example_and_the_readme_ask_only_current_models(where, source):
    # A model retired, or to be retired, fails against the live service for the user the example
    # and the README are for.
    asked = {model: vantor.get_model_info(model) for model in named_models(source)}
    assert {model: info.description for model, info in asked.items() if retired(info)} == {}, where


def test_the_retirement_check_sees_the_catalogs_retired_and_retiring_models():
    assert retired(vantor.get_model_info("anthropic/claude-sonnet-4-20250514"))  # retired
    assert retired(vantor.get_model_info("openai/gpt-4o-mini"))  # retires 2027-01-14
    assert not retired(vantor.get_model_info("openai/gpt-5.4"))
