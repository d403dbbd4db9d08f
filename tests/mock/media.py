"""Mocks of the services that answer a chat with a rendered result: the Jina API and reader, the
Voyage API and Stability AI's image generation."""

from __future__ import annotations

from typing import Any, Sequence

from mock.kit import Headers, Reply, json_reply

JINA_HOST = "api.jina.ai"
JINA_READER_HOST = "r.jina.ai"
VOYAGE_HOST = "api.voyageai.com"
STABILITY_HOST = "api.stability.ai"
STABILITY_CORE = "/v2beta/stable-image/generate/core"
STABILITY_SD3 = "/v2beta/stable-image/generate/sd3"


def embeddings(*vectors: Sequence[float], usage: dict | None = None) -> Reply:
    """An embeddings answer of Jina and Voyage alike; Jina also counts "prompt_tokens"."""
    return json_reply({"data": [{"object": "embedding", "index": i, "embedding": list(v)} for i, v in enumerate(vectors)],
                       "usage": usage or {"total_tokens": 3}})


def jina_rerank(*results: tuple[int, float, str | None], total_tokens: int = 5) -> Reply:
    items: list[dict[str, Any]] = []
    for index, score, text in results:
        item: dict[str, Any] = {"index": index, "relevance_score": score}
        item["document"] = None if text is None else {"text": text}
        items.append(item)
    return json_reply({"model": "jina-reranker-v2", "usage": {"total_tokens": total_tokens}, "results": items})


def voyage_rerank(*results: tuple[int, float, str | None], total_tokens: int = 5) -> Reply:
    items = [{"index": index, "relevance_score": score, **({"document": text} if text is not None else {})}
             for index, score, text in results]
    return json_reply({"object": "list", "data": items, "model": "rerank-2", "usage": {"total_tokens": total_tokens}})


def page(text: str) -> Reply:
    return Reply(body=text.encode(), headers={"Content-Type": "text/plain; charset=utf-8"})


def image(data: str = "iVBORw0KGgo=", finish_reason: str = "SUCCESS", headers: Headers = ()) -> Reply:
    return json_reply({"image": data, "finish_reason": finish_reason, "seed": 7}, headers=headers)


def stability_error(status: int, name: str, *errors: str, headers: Headers = ()) -> Reply:
    return json_reply({"id": "e1", "name": name, "errors": list(errors)}, status=status, headers=headers)
