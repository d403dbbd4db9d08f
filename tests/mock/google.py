"""Replies of Google's generation services and of Google's OAuth token endpoint.

    mock.on("POST", google.gemini_path("gemini-pro"), host=google.GEMINI_HOST).reply(google.response("Hello"))
    mock.on("POST", google.vertex_path("p1-project", "us-central1", "gemini-pro", stream=True),
            host=google.vertex_host("us-central1")).reply(google.stream([google.text_element("Hel")]))
    mock.on("POST", google.error_path, ...).reply(google.error(429, "Quota exceeded", "RESOURCE_EXHAUSTED"))

    account = google.ServiceAccount.create(tmp_path)      # a key file made for the test
    tokens = google.TokenEndpoint(account)                 # verifies each assertion's signature
    mock.on("POST", google.TOKEN_PATH, tokens.handler, host=google.TOKEN_HOST)

The Gemini API takes its key in "x-goog-api-key"; Vertex AI a bearer token. generateContent
answers one reply; streamGenerateContent with alt=sse server-sent events whose data are replies
(sse_stream), without it one JSON array whose elements are replies (stream), sent as they are made.
Errors are {"error": {"code", "message", "status"}}, as an array of one such object for a streamed
call. Gemini 3 refuses a request whose model turn calls a function without the thought signature
the call came with (requiring_signatures). Each model takes its thinking amount in one form only,
a budget within its range (2.5) or one of its levels (3.x), and refuses any other (taking_thinking).
"""

from __future__ import annotations

import asyncio
import dataclasses
import json
import time
import urllib.parse
from pathlib import Path
from typing import Any, Sequence

import jwt
from aiohttp import web
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

from .kit import ABORT, Headers, Reply, Request, cut, json_reply

GEMINI_HOST = "generativelanguage.googleapis.com"
TOKEN_HOST = "oauth2.googleapis.com"
TOKEN_PATH = "/token"
TOKEN_URI = f"https://{TOKEN_HOST}{TOKEN_PATH}"
CLOUD_PLATFORM_SCOPE = "https://www.googleapis.com/auth/cloud-platform"
JWT_BEARER = "urn:ietf:params:oauth:grant-type:jwt-bearer"

STATUS_NAMES = {400: "INVALID_ARGUMENT", 401: "UNAUTHENTICATED", 403: "PERMISSION_DENIED", 404: "NOT_FOUND",
                429: "RESOURCE_EXHAUSTED", 500: "INTERNAL", 503: "UNAVAILABLE"}


def gemini_path(model: str, *, stream: bool = False) -> str:
    return f"/v1beta/models/{model}:{'streamGenerateContent' if stream else 'generateContent'}"


def vertex_host(location: str) -> str:
    return "aiplatform.googleapis.com" if location == "global" else f"{location}-aiplatform.googleapis.com"


def vertex_path(project: str, location: str, model: str, *, stream: bool = False) -> str:
    method = "streamGenerateContent" if stream else "generateContent"
    return f"/v1/projects/{project}/locations/{location}/publishers/google/models/{model}:{method}"


# ---- replies


def text_part(text: str, *, thought: bool = False, signature: str | None = None) -> dict:
    part: dict[str, Any] = {"text": text, "thought": True} if thought else {"text": text}
    if signature is not None:
        part["thoughtSignature"] = signature
    return part


def function_call_part(name: str, args: Any, *, signature: str | None = None) -> dict:
    part: dict[str, Any] = {"functionCall": {"name": name, "args": args}}
    if signature is not None:
        part["thoughtSignature"] = signature
    return part


def reply_body(parts: Sequence[dict] = (), *, finish_reason: str | None = "STOP",
               usage: tuple[int, int] | None = (5, 7), thoughts: int | None = None) -> dict:
    candidate: dict[str, Any] = {"content": {"role": "model", "parts": list(parts)}, "index": 0}
    if finish_reason is not None:
        candidate["finishReason"] = finish_reason
    body: dict[str, Any] = {"candidates": [candidate], "modelVersion": "gemini-mock"}
    if usage is not None:
        body["usageMetadata"] = {"promptTokenCount": usage[0], "candidatesTokenCount": usage[1],
                                 "totalTokenCount": usage[0] + usage[1] + (thoughts or 0)}
        if thoughts is not None:
            body["usageMetadata"]["thoughtsTokenCount"] = thoughts
    return body


def response(text: str | None = "Hello!", **kwargs: Any) -> Reply:
    """A generateContent reply: one text part, or the parts given as `parts`."""
    parts = kwargs.pop("parts", None)
    return json_reply(reply_body(parts if parts is not None else [text_part(text)], **kwargs))


def text_element(text: str, *, finish_reason: str | None = None, usage: tuple[int, int] | None = None) -> dict:
    return reply_body([text_part(text)], finish_reason=finish_reason, usage=usage)


def stream_body(elements: Sequence[Any]) -> bytes:
    """The service's streamed array: "[" and the elements, separated by ",\\r\\n", then "]"."""
    return b"[" + b",\r\n".join(json.dumps(element).encode() for element in elements) + b"]"


def stream(elements: Sequence[Any], *, pieces: Sequence[int] = (), bytewise: bool = False, end: bool = True,
           length: int | None = None, abort_after: bool = False, gap: float = 0.0) -> Reply:
    """A streamed reply, cut at the byte offsets of `pieces` (or one byte per piece with
    `bytewise`), each piece sent on its own; without `end` the closing "]" never comes, with
    `length` the body ends after that many bytes, and `abort_after` hangs up after the last piece."""
    body = stream_body(elements)
    if not end:
        body = body[:-1]
    if length is not None:
        body = body[:length]
    offsets = range(1, len(body)) if bytewise else pieces
    steps: list[Any] = cut(body, *offsets) if offsets else [body]
    if abort_after:
        steps.append(ABORT)
    return Reply(body=steps, headers=[("Content-Type", "application/json; charset=UTF-8")], gap=gap)


def sse_stream(elements: Sequence[Any], *, bytewise: bool = False) -> Reply:
    """A streamed reply as ?alt=sse gives it: one "data:" event per reply, each ended by CR LF CR LF."""
    body = b"".join(b"data: " + json.dumps(element).encode() + b"\r\n\r\n" for element in elements)
    steps: list[Any] = cut(body, *range(1, len(body))) if bytewise else [body]
    return Reply(body=steps, headers=[("Content-Type", "text/event-stream")])


def error_body(code: int, message: str, status: str | None = None, details: Sequence[dict] = ()) -> dict:
    error: dict[str, Any] = {"code": code, "message": message, "status": status or STATUS_NAMES.get(code, "UNKNOWN")}
    if details:
        error["details"] = list(details)
    return {"error": error}


def error(code: int, message: str, status: str | None = None, *, http_status: int | None = None,
          details: Sequence[dict] = (), headers: Headers = (), streamed: bool = False) -> Reply:
    body: Any = error_body(code, message, status, details)
    return json_reply([body] if streamed else body, status=http_status or code, headers=headers)


def requiring_signatures(mock, reply: Reply):
    """A reply handler that answers `reply` unless a model turn's first function call lacks its
    thought signature, which Gemini 3 refuses with 400."""

    async def handle(http: web.BaseRequest, request: Request) -> web.StreamResponse:
        for index, turn in enumerate(request.json().get("contents", [])):
            calls = [part for part in turn.get("parts", []) if "functionCall" in part]
            if turn.get("role") == "model" and calls and "thoughtSignature" not in calls[0]:
                name = calls[0]["functionCall"]["name"]
                return await mock.answer(http, error(
                    400, f"Function call `{name}` in the {index + 1}. content block is missing a `thought_signature`."))
        return await mock.answer(http, reply)

    return handle


# What each model takes as its thinking amount: a budget range (and 0, which stops thinking, on
# every budget model but 2.5 Pro), or a set of levels.
THINKING_BUDGETS = {"gemini-2.5-pro": (128, 32768), "gemini-2.5-flash": (0, 24576), "gemini-2.5-flash-lite": (512, 24576)}
THINKING_LEVELS = {"gemini-3-pro-preview": {"LOW", "HIGH"}, "gemini-3.1-pro-preview": {"LOW", "MEDIUM", "HIGH"},
                   "gemini-3-flash-preview": {"MINIMAL", "LOW", "MEDIUM", "HIGH"},
                   "gemini-3.8-flash": {"LOW", "MEDIUM", "HIGH"}}


def thinking_refusal(model: str, config: dict) -> str | None:
    """What the service answers a thinking configuration `model` does not take, else None."""
    budget, level = config.get("thinkingBudget"), config.get("thinkingLevel")
    if budget is not None and level is not None:
        return "thinking_budget and thinking_level are not supported together."
    if level is not None and (model in THINKING_BUDGETS or level not in THINKING_LEVELS.get(model, {level})):
        return "Thinking level is not supported for this model."
    if budget is not None and model in THINKING_BUDGETS:
        least, most = THINKING_BUDGETS[model]
        stops = budget == 0 and model != "gemini-2.5-pro"
        if not (least <= budget <= most or stops):
            return f"The thinking budget {budget} is invalid. Please choose a value between {least} and {most}."
    return None


def taking_thinking(mock, model: str, reply: Reply):
    """A reply handler that answers `reply` unless the thinking configuration is one `model`
    refuses, which the service refuses with 400 INVALID_ARGUMENT."""

    async def handle(http: web.BaseRequest, request: Request) -> web.StreamResponse:
        config = request.json().get("generationConfig", {}).get("thinkingConfig", {})
        refusal = thinking_refusal(model, config)
        return await mock.answer(http, error(400, refusal) if refusal else reply)

    return handle


def refusing_thinking(mock, refused: dict, message: str, reply: Reply, *, streamed: bool = False):
    """A reply handler that answers `reply` unless the thinking configuration holds each of
    `refused`'s settings, which the service refuses with 400 INVALID_ARGUMENT and `message` (its
    refusals of a thinking setting carry no field name)."""

    async def handle(http: web.BaseRequest, request: Request) -> web.StreamResponse:
        config = request.json().get("generationConfig", {}).get("thinkingConfig", {})
        if all(config.get(name) == value for name, value in refused.items()):
            return await mock.answer(http, error(400, message, streamed=streamed))
        return await mock.answer(http, reply)

    return handle


# ---- credentials


@dataclasses.dataclass
class ServiceAccount:
    """A service-account key made for the test: its key file and the public key that checks it."""

    path: Path
    email: str
    key_id: str
    public_key: Any

    @classmethod
    def create(cls, directory: Path, *, email: str = "vantor-test@p1-project.iam.gserviceaccount.com",
               key_id: str = "test-key-1", token_uri: str = TOKEN_URI) -> "ServiceAccount":
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption()).decode()
        path = Path(directory) / "service-account.json"
        path.write_text(json.dumps({
            "type": "service_account", "project_id": "p1-project", "private_key_id": key_id, "private_key": pem,
            "client_email": email, "client_id": "1234567890", "token_uri": token_uri,
        }))
        return cls(path, email, key_id, key.public_key())


class TokenEndpoint:
    """Google's token endpoint for one service account (JWT bearer grant) or one authorized user
    (refresh-token grant): it checks what it is sent (the assertion's signature, key id, issuer,
    audience, scope and lifetime; the client and refresh token), answers a fresh token per request
    ("token-1", "token-2", ...), and counts the requests."""

    def __init__(self, account: ServiceAccount | None = None, *, refresh_token: str | None = None,
                 expires_in: int = 3599, delay: float = 0.0):
        self.account = account
        self.refresh_token = refresh_token
        self.expires_in = expires_in
        self.delay = delay
        self.issued: list[str] = []
        self.claims: list[dict] = []

    async def handler(self, http: web.BaseRequest, request: Request) -> web.StreamResponse:
        if self.delay:
            await asyncio.sleep(self.delay)
        form = dict(urllib.parse.parse_qsl(request.text(), strict_parsing=True))
        problem = self._problem(request, form)
        if problem:
            return web.json_response({"error": "invalid_grant", "error_description": problem}, status=400)
        token = f"token-{len(self.issued) + 1}"
        self.issued.append(token)
        return web.json_response({"access_token": token, "expires_in": self.expires_in, "token_type": "Bearer"})

    def _problem(self, request: Request, form: dict) -> str | None:
        if request.headers.get("Content-Type") != "application/x-www-form-urlencoded":
            return "Bad content type"
        if self.account is not None:
            if form.get("grant_type") != JWT_BEARER:
                return "Invalid grant_type"
            assertion = form.get("assertion", "")
            try:
                header = jwt.get_unverified_header(assertion)
                claims = jwt.decode(assertion, self.account.public_key, algorithms=["RS256"], audience=TOKEN_URI,
                                    issuer=self.account.email, options={"require": ["iat", "exp", "aud", "iss"]})
            except jwt.PyJWTError as fault:
                return f"Invalid JWT: {fault}"
            if header.get("kid") != self.account.key_id or header.get("typ") != "JWT":
                return "Invalid JWT header"
            if claims.get("scope") != CLOUD_PLATFORM_SCOPE:
                return "Invalid scope"
            if not 0 < claims["exp"] - claims["iat"] <= 3600 or abs(claims["iat"] - time.time()) > 300:
                return "Invalid JWT: bad lifetime"
            self.claims.append(claims)
            return None
        if form.get("grant_type") != "refresh_token" or form.get("refresh_token") != self.refresh_token:
            return "Bad refresh token"
        if not form.get("client_id") or not form.get("client_secret"):
            return "Missing client"
        return None
