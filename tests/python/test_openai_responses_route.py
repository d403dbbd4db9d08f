"""OpenAI's Responses API end to end: what a turn sends that the service asks for (a token limit it
takes, the reasoning's summary) and what a streamed tool loop sends back on its next turn."""

from __future__ import annotations

import json

import vantor
from mock import openai

HOST = "api.openai.com"
WEATHER = vantor.ToolDefinition("get_weather", "Weather", {"type": "object"})


def on_responses(mock, *replies):
    return mock.on("POST", openai.RESPONSES_PATH, *replies, host=HOST)


def ask(*messages: vantor.Message) -> vantor.CompletionRequest:
    return vantor.CompletionRequest("openai/gpt-6.1-sol", list(messages)).with_tools([WEATHER])


def streamed_blocks(chunks) -> list[vantor.ContentBlock]:
    """The blocks of a streamed reply, as an application builds them from the deltas: each block's
    pieces joined, with the signature its deltas carried."""
    pieces: dict[int, dict] = {}
    for chunk in chunks:
        if chunk.delta is None:
            continue
        block = pieces.setdefault(chunk.index, {"text": "", "thinking": None, "tool": None, "signature": None})
        delta = chunk.delta
        if delta.signature is not None:
            block["signature"] = delta.signature
        if delta.is_text:
            block["text"] += delta.text
        elif delta.is_thinking:
            block["thinking"] = (block["thinking"] or "") + delta.thinking
        elif delta.is_tool_use:
            tool = block["tool"] = block["tool"] or {"id": None, "name": None, "arguments": ""}
            part = delta.as_tool_use_delta()
            tool["id"] = part.get("id") or tool["id"]
            tool["name"] = part.get("name") or tool["name"]
            tool["arguments"] += part.get("input_json_delta") or ""
    blocks = []
    for _, block in sorted(pieces.items()):
        if block["tool"]:
            tool = block["tool"]
            blocks.append(vantor.ContentBlock.tool_use(tool["id"], tool["name"], json.loads(tool["arguments"])))
        elif block["thinking"] is not None:
            blocks.append(vantor.ContentBlock.thinking(block["thinking"], block["signature"]))
        else:
            blocks.append(vantor.ContentBlock.text(block["text"], block["signature"]))
    return blocks


def test_a_streamed_tool_loop_sends_each_message_back_with_its_phase(mock):
    on_responses(mock, openai.response_stream([
        openai.reasoning_item("rs_1", "enc-1", "Weather first."),
        openai.message_item("Checking.", item_id="msg_1", phase="commentary"),
        openai.function_call_item("call_7", "get_weather", {"city": "Paris"}),
    ]), openai.response([openai.message_item("Sunny.", phase="final_answer")]))
    client = vantor.VantorClient(providers={"openai": {"api_key": "sk-test"}}, retry_config=False)
    question = vantor.Message.user("Weather in Paris?")

    turn = streamed_blocks(client.complete_stream(ask(question).with_thinking_effort(vantor.ThinkingEffort.High)))
    assert [block.signature for block in turn if block.is_text] == ["commentary"]
    assert [block.thinking_content for block in turn if block.is_thinking] == ["Weather first."]
    client.complete(ask(question, vantor.Message.assistant_with_content(turn),
                        vantor.Message.tool_results([vantor.ContentBlock.tool_result("call_7", "18C")])))

    _, followed = mock.requests
    assert [item["type"] for item in followed.json()["input"]] == [
        "message", "reasoning", "message", "function_call", "function_call_output"]
    assert followed.json()["input"][2] == {"type": "message", "role": "assistant", "content": "Checking.",
                                           "phase": "commentary"}


def test_a_turn_asks_for_the_summary_within_the_limits_the_service_takes(mock):
    on_responses(mock, openai.response([openai.reasoning_item("rs_1", "enc", "Looked it up."),
                                        openai.message_item("Sunny.", phase="final_answer")]))
    client = vantor.VantorClient(providers={"openai": {"api_key": "sk-test"}}, retry_config=False)

    reply = client.complete(ask(vantor.Message.user("Weather?")).with_max_tokens(8)
                            .with_thinking_effort(vantor.ThinkingEffort.Low))
    assert [block.thinking_content for block in reply.content if block.is_thinking] == ["Looked it up."]
    (sent,) = mock.requests
    body = sent.json()
    assert (body["max_output_tokens"], body["reasoning"]) == (16, {"effort": "low", "summary": "auto"})
