"""What every client of the suite does: the server it talks to, the request it sends, and the
answers it must get back (read from the canned replies, so they cannot drift apart)."""

from __future__ import annotations

import json
import ssl
from dataclasses import dataclass
from pathlib import Path

CANNED = Path(__file__).resolve().parent.parent / "nginx" / "canned"


class Pending(Exception):
    """Raised by a client module whose library does not offer what the scenario needs yet."""


@dataclass(frozen=True)
class Target:
    base_url: str
    http2: bool
    cafile: str | None
    model: str = "gpt-4o-mini"
    api_key: str = "bench-key"
    prompt: str = "Say hello."

    def ssl_context(self) -> ssl.SSLContext | None:
        return ssl.create_default_context(cafile=self.cafile) if self.cafile else None

    def payload(self, stream: bool) -> dict:
        return {"model": self.model, "messages": [{"role": "user", "content": self.prompt}], "stream": stream}


def expected_answers() -> tuple[str, str]:
    """The text of the canned completion and the joined text deltas of the canned stream."""
    completion = json.loads((CANNED / "completion.json").read_text())["choices"][0]["message"]["content"]
    pieces = []
    for line in (CANNED / "stream.sse").read_text().splitlines():
        if line.startswith("data: ") and line != "data: [DONE]":
            for choice in json.loads(line[6:])["choices"]:
                pieces.append(choice["delta"].get("content") or "")
    return completion, "".join(pieces)


# An asynchronous driver's stream() grows one string as the text deltas come, rather than keeping
# each delta until the end: with thousands of streams at once, 200 small strings a stream would be
# much of what the process holds, and the memory figures are to be the client's, not the driver's.


def check(answer: str, expected: str, what: str) -> None:
    if answer != expected:
        raise AssertionError(f"{what}: wrong answer {answer[:80]!r} (expected {expected[:80]!r})")
