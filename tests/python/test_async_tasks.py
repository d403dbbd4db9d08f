"""Every operation of AsyncVantorClient is the coroutine its stub's `async def` says: asyncio's task
machinery (create_task, TaskGroup, timeout, wait_for) takes it, and a task given up gives the
operation up."""

from __future__ import annotations

import ast
import asyncio
import collections.abc
from pathlib import Path

import pytest

import vantor
from mock import openai
from mock.kit import NEVER, Reply

STUB = Path(__file__).resolve().parents[2] / "python" / "vantor" / "_vantor.pyi"
OPENAI_HOST = "api.openai.com"
CHAT = vantor.CompletionRequest("openai/gpt-5.4", [vantor.Message.user("Hi")])
EMBED = vantor.EmbeddingRequest("openai/text-embedding-3-small", "x")
BATCH = [vantor.BatchRequest("a", CHAT)]

# Each operation with arguments, and what it gives: the class of its value, or of its error (no
# provider of this client serves the media, ranking and batch operations).
OPERATIONS = {
    "complete": ((CHAT,), vantor.CompletionResponse),
    "complete_with_provider": (("openai", CHAT), vantor.CompletionResponse),
    "complete_stream": ((CHAT.with_streaming(),), vantor.AsyncStreamIterator),
    "complete_stream_with_provider": (("openai", CHAT.with_streaming()), vantor.AsyncStreamIterator),
    "count_tokens": ((vantor.TokenCountRequest("openai/gpt-5.4", [vantor.Message.user("Hi")]),), vantor.VantorError),
    "count_tokens_with_provider": (("openai", vantor.TokenCountRequest("gpt-5.4", [])), vantor.VantorError),
    "create_batch": ((BATCH,), vantor.VantorError),
    "get_batch": (("openai", "batch_1"), vantor.VantorError),
    "get_batch_results": (("openai", "batch_1"), vantor.VantorError),
    "cancel_batch": (("openai", "batch_1"), vantor.VantorError),
    "list_batches": (("openai",), vantor.VantorError),
    "embed": ((EMBED,), vantor.EmbeddingResponse),
    "embed_with_provider": (("openai", EMBED), vantor.EmbeddingResponse),
    "rank_documents": ((vantor.RankingRequest("cohere/rerank-v3.5", "q", ["a"]),), vantor.VantorError),
    "rank_documents_with_provider": (("cohere", vantor.RankingRequest("rerank-v3.5", "q", ["a"])), vantor.VantorError),
    "rerank_results": ((vantor.RerankingRequest("cohere/rerank-v3.5", "q", ["a"]),), vantor.VantorError),
    "moderate_text": ((vantor.ModerationRequest("openai/omni-moderation-latest", "x"),), vantor.VantorError),
    "moderate_text_with_provider": (("openai", vantor.ModerationRequest("omni-moderation-latest", "x")),
                                    vantor.VantorError),
    "classify_text": ((vantor.ClassificationRequest("openai/gpt-5.4", "x", ["a"]),), vantor.VantorError),
    "classify_text_with_provider": (("openai", vantor.ClassificationRequest("gpt-5.4", "x", ["a"])),
                                    vantor.VantorError),
    "transcribe_audio": ((vantor.TranscriptionRequest(b"RIFF"),), vantor.VantorError),
    "transcribe_audio_with_provider": (("openai", vantor.TranscriptionRequest(b"RIFF")), vantor.VantorError),
    "synthesize_speech": ((vantor.SynthesisRequest("Hi"),), vantor.VantorError),
    "synthesize_speech_with_provider": (("openai", vantor.SynthesisRequest("Hi")), vantor.VantorError),
    "generate_image": ((vantor.ImageGenerationRequest("openai/gpt-image-1", "a cat"),), vantor.VantorError),
    "generate_image_with_provider": (("openai", vantor.ImageGenerationRequest("gpt-image-1", "a cat")),
                                     vantor.VantorError),
    "generate_video": ((vantor.VideoGenerationRequest("a cat"),), vantor.VantorError),
    "generate_video_with_provider": (("openai", vantor.VideoGenerationRequest("a cat")), vantor.VantorError),
    "get_video_status": (("openai", "job_1"), vantor.VantorError),
}


def stub_async_methods() -> set[str]:
    (client,) = [node for node in ast.parse(STUB.read_text(encoding="utf-8")).body
                 if isinstance(node, ast.ClassDef) and node.name == "AsyncVantorClient"]
    return {node.name for node in client.body if isinstance(node, ast.AsyncFunctionDef)}


@pytest.fixture
def client(mock):
    mock.on("POST", openai.CHAT_PATH, openai.chat_stand_in, host=OPENAI_HOST)
    mock.on("POST", openai.EMBEDDINGS_PATH, openai.embeddings([1.0, 0.0]), host=OPENAI_HOST)
    return vantor.AsyncVantorClient(providers={"openai": {"api_key": "sk-test"}}, retry_config=False)


def test_the_table_names_every_asynchronous_operation_of_the_stub():
    assert set(OPERATIONS) == stub_async_methods()


async def outcome(awaited):
    try:
        return await awaited
    except vantor.VantorError as error:
        return error


@pytest.mark.parametrize("name", OPERATIONS)
async def test_each_operation_runs_as_a_task_and_in_a_task_group(client, name):
    arguments, expected = OPERATIONS[name]
    call = getattr(client, name)(*arguments)
    assert asyncio.iscoroutine(call) and isinstance(call, collections.abc.Coroutine)
    assert isinstance(await outcome(asyncio.create_task(call)), expected)

    try:
        async with asyncio.TaskGroup() as group:
            grouped = group.create_task(getattr(client, name)(*arguments))
        got = grouped.result()
    except* vantor.VantorError as failed:
        (got,) = failed.exceptions
    assert isinstance(got, expected)


@pytest.mark.parametrize("bound", [
    pytest.param(lambda call: asyncio.wait_for(call, 0.2), id="wait_for"),
    pytest.param(lambda call: asyncio.create_task(call), id="create_task"),
])
async def test_wait_for_and_a_task_give_each_value_and_error(client, bound):
    assert (await bound(client.complete(CHAT))).text_content() == "A model of language."
    with pytest.raises(vantor.ProviderNotFoundError):
        await bound(client.complete(vantor.CompletionRequest("anthropic/claude-sonnet-4-6", [])))


async def connection_closed(mock) -> None:
    """The transfer of the one request sent is aborted: the mock sees its connection go."""
    (sent,) = await mock.wait_async(lambda: mock.requests)
    await mock.wait_async(lambda: sent.connection.closed_at is not None, timeout=1.0,
                          what="the connection closed when the call was given up")


@pytest.mark.parametrize("give_up", ["asyncio.timeout", "wait_for", "task.cancel", "close"])
async def test_a_call_given_up_gives_its_operation_up(mock, give_up):
    mock.on("POST", openai.CHAT_PATH, Reply(delay=NEVER), host=OPENAI_HOST)
    client = vantor.AsyncVantorClient(providers={"openai": {"api_key": "sk-test"}}, retry_config=False)
    call = client.complete(CHAT)
    if give_up == "asyncio.timeout":
        with pytest.raises(TimeoutError):
            async with asyncio.timeout(0.2):
                await call
    elif give_up == "wait_for":
        with pytest.raises(TimeoutError):
            await asyncio.wait_for(call, 0.2)
    elif give_up == "task.cancel":
        await mock.wait_async(lambda: mock.requests)
        task = asyncio.create_task(call)
        task.cancel()  # before its first step: the cancellation is thrown into the call
        with pytest.raises(asyncio.CancelledError):
            await task
    else:
        await mock.wait_async(lambda: mock.requests)
        call.close()
        with pytest.raises(asyncio.CancelledError):
            await call
    await connection_closed(mock)
