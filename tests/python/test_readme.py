"""The README's usage section as its reader runs it: every python block, in order and in one
namespace, against the mock of the service it calls (OpenAI on api.openai.com over TLS), and its
table of providers checked against what `from_env` really registers."""

from __future__ import annotations

import dataclasses
import re
from pathlib import Path

import pytest

import vantor
from mock import openai

README = Path(__file__).resolve().parents[2] / "README.md"
KEY = "sk-test-readme-0123456789"
HOST = "api.openai.com"


def usage_section() -> str:
    text = README.read_text(encoding="utf-8")
    return text.split("\n## Usage\n", 1)[1].split("\n## ", 1)[0]


def python_blocks() -> list[str]:
    return re.findall(r"```python\n(.*?)```", usage_section(), re.S)


# A local OpenAI-compatible server, as the README's base_url snippet names it.
LOCAL_SERVER_PORT = 8000
# What the SDKs of OpenAI and Anthropic read, set to an address where nothing answers: the snippets
# still reach the service, so none of them is read.
SDK_VARIABLES = {"OPENAI_BASE_URL": "http://localhost:9/v1", "ANTHROPIC_BASE_URL": "http://localhost:9",
                 "OPENAI_ORG_ID": "org-not-read"}


def test_the_usage_snippets_run_and_do_what_they_say(mock, monkeypatch, capsys):
    monkeypatch.setenv("OPENAI_API_KEY", KEY)
    for variable, value in SDK_VARIABLES.items():
        monkeypatch.setenv(variable, value)

    async def service(http, request):
        # The snippets on time-outs and error attributes ask for these answers by their text.
        text = request.json()["messages"][-1].get("content")
        if text == "Take your time.":
            return await mock.answer(http, dataclasses.replace(openai.completion("Too late."), delay=2))
        if text == "Too many?":
            return await mock.answer(http, openai.error(429, "Slow down", code="rate_limit_exceeded",
                                                        headers={"Retry-After": "7"}))
        return await openai.chat_stand_in(http, request)

    mock.on("POST", openai.CHAT_PATH, service, host=HOST)
    mock.on("POST", openai.EMBEDDINGS_PATH, openai.embeddings([1.0, 0.0], [0.8, 0.6]), host=HOST)
    mock.listen(LOCAL_SERVER_PORT)
    mock.on("POST", openai.CHAT_PATH, openai.chat_stand_in, host="localhost")

    namespace: dict = {}
    for number, block in enumerate(python_blocks(), 1):
        exec(compile(block, f"README.md python block {number}", "exec"), namespace)

    printed = capsys.readouterr().out
    for expected in (
        "A model of language.\nend_turn 10 5\n",
        "A model of language.\n" * 2,  # the blocking stream, then the asynchronous answer
        "the model asks for get_weather({'city': 'Paris'})\nIn Paris: 18 degrees, sunny\n",
        "{'city': 'Paris', 'population': 2102650}\n",
        "2 0.8\n",
        "ModelInfo(id='ollama/deepseek-v3.1:671b-cloud', ",  # the cheapest model, as its text says
        "Provider 'nowhere' not configured",
        "Model must be in 'provider/model' format",
        "openai\n",  # the default provider
        "anthropic/claude-sonnet-4-6\n",
        "NetworkError True\n",  # the time-out
        "given up after 3 attempts: NetworkError\n",
        "A model of language.\n" * 3,  # two gathered calls and a task group's
        "TypeError timeout must be a number of seconds (int or float)\n",
        "ValueError Unknown provider: 'opnai'",
        "429 7.0\n",
    ):
        assert expected in printed
    to_service = [sent for sent in mock.requests if sent.host == HOST]
    chats = [sent.json() for sent in to_service if sent.path == openai.CHAT_PATH]
    assert all(sent.headers.getall("authorization") == [f"Bearer {KEY}"] for sent in to_service)
    assert not any("openai-organization" in sent.headers for sent in mock.requests)
    # The OpenAI-compatible server got the model's own name, at its API root's chat path.
    (local,) = [sent for sent in mock.requests if sent.host == "localhost"]
    assert (local.port, local.path, local.json()["model"]) == (LOCAL_SERVER_PORT, openai.CHAT_PATH,
                                                                "Qwen2.5-7B-Instruct")
    # The tool's result went back to the service, answering the model's call.
    tool_turn = next(body for body in chats if body["messages"][-1]["role"] == "tool")
    assert tool_turn["messages"][-1] == {"role": "tool", "tool_call_id": "call_1", "content": "18 degrees, sunny"}
    assert tool_turn["messages"][-2]["tool_calls"][0]["function"]["name"] == "get_weather"
    schema_turn = next(body for body in chats if "response_format" in body)
    assert schema_turn["response_format"]["json_schema"]["name"] == "city_facts"


def provider_table() -> list[tuple[str, list[str], bool]]:
    """The table's rows: a provider name, the variables its row lists, whether one is required."""
    rows = re.findall(r"^\| `([a-z0-9_]+)` \| [^|]+ \| (.+) \|$", usage_section(), re.M)
    return [(name, re.findall(r"`([A-Z][A-Z0-9_]+)`", variables), "(required)" in variables)
            for name, variables in rows]


def value_for(variable: str) -> str:
    return "https://example.test" if variable.endswith(("_HOST", "_URL", "_ENDPOINT")) else "x"


def test_the_provider_table_is_what_from_env_registers(monkeypatch):
    table = {name: variables for name, variables, _ in provider_table()}
    every_variable = {variable for variables in table.values() for variable in variables}
    # Vertex AI needs Google credentials as well; Ollama is not read from the environment.
    listed = {name for name in table if name not in ("vertex", "ollama")}
    for variable in every_variable - {"GOOGLE_CLOUD_PROJECT", "VERTEX_PROJECT"}:
        monkeypatch.setenv(variable, value_for(variable))
    assert set(vantor.VantorClient.from_env(retry_config=False).providers()) == listed

    for name, variables, required in provider_table():
        if name not in listed:
            continue
        with monkeypatch.context() as row:
            for variable in every_variable:
                row.delenv(variable, raising=False)
            registered = set(vantor.VantorClient.from_env(retry_config=False).providers())
            # A row marked required is left out without its variables; the others are not.
            assert (name in registered) != required, name
            for variable in variables:
                row.setenv(variable, value_for(variable))
            assert name in vantor.VantorClient.from_env(retry_config=False).providers(), name
