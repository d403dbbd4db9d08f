"""Whose memory a process holds at its heap's peak, for the report's memory by owner.

heaptrack records every allocation of a run; `heaptrack_print` folds the blocks live at the heap's
peak into one line per call stack (frames outermost first, each "function (file)", joined by ';',
then the bytes); each stack counts for the first owner of OWNERS whose rule it meets.

The owners are tried in the table's order, not by where their frame sits in the stack: heaptrack
lists the functions inlined at one address innermost first, the function they were inlined into
last, so a frame's place in the line is not its depth. The order puts what a block is (a curl easy
handle, a coroutine frame) before the code it was made under (the decoder, the transfer).
Run by suite.py inside the network namespace. (Not in profiling.py: that one counts time.)
"""

from __future__ import annotations

import functools
import re
import subprocess
from collections import Counter
from pathlib import Path
from typing import Callable, NamedTuple

REPO = Path(__file__).resolve().parents[2]
EVERYTHING_ELSE = "everything else"


class Frame(NamedTuple):
    function: str  # without its parameter list, so that no type among the parameters meets a rule
    file: str  # the source file's base name, or "" where heaptrack has none


Stack = list[Frame]  # outermost first

# heaptrack's "function (file)": a parameter list follows the function's name without a space.
FILE_SUFFIX = re.compile(r" \(([^()]*)\)$")


@functools.lru_cache(maxsize=None)  # a stack repeats most of its neighbours' frames
def parse_frame(text: str) -> Frame:
    match = FILE_SUFFIX.search(text)
    function, file = (text[:match.start()], match.group(1)) if match else (text, "")
    return Frame(without_parameters(function), file)


def without_parameters(function: str) -> str:
    """"ns::Queue<>::push(ns::Item&&) const" → "ns::Queue<>::push"; "operator()" keeps its name."""
    end = len(function.removesuffix(" const"))
    if not function[:end].endswith(")") or function[:end].endswith("operator()"):
        return function[:end]
    depth = 0
    for i in range(end - 1, -1, -1):
        depth += {")": 1, "(": -1}.get(function[i], 0)
        if depth == 0:
            return function[:i]
    return function


def vantor_files() -> frozenset[str]:
    """The base names of vantor's sources: heaptrack names a frame's file without its directory."""
    return frozenset(path.name for root in (REPO / "src", REPO / "python" / "src")
                     for path in root.rglob("*") if path.is_file())


VANTOR_FILES = vantor_files()


def is_vantor(frame: Frame) -> bool:
    return "vantor::" in frame.function or frame.file in VANTOR_FILES


def allocating_frame(stack: Stack) -> Frame | None:
    """The innermost frame with a name: a stack ends at the allocator's caller, and a library
    without symbols (libcurl, inside) shows as bare addresses."""
    return next((frame for frame in reversed(stack) if not frame.function.startswith("0x")), None)


# ---- the owners' rules

def calls(*names: str) -> Callable[[Stack], bool]:
    """A stack with a function whose name contains one of `names`."""
    return lambda stack: any(name in frame.function for frame in stack for name in names)


def coroutine_frame(stack: Stack) -> bool:
    """asio allocates a coroutine's frame through awaitable_frame_base's operator new."""
    return any("awaitable_frame" in frame.function and "operator new" in frame.function for frame in stack)


def held_by_curl(stack: Stack) -> bool:
    """libcurl's own blocks: the stack enters libcurl (its curl_* entry points are its only named
    frames) and calls no vantor code (a callback) after the innermost entry."""
    entries = [i for i, frame in enumerate(stack) if frame.function.startswith("curl_")]
    return bool(entries) and not any(is_vantor(frame) for frame in stack[entries[-1] + 1:])


def chunk_text(stack: Stack) -> bool:
    """The str of a StreamChunk's text: make_stream_chunk calls into PyUnicode_New."""
    maker = next((i for i, frame in enumerate(stack) if "make_stream_chunk" in frame.function), None)
    return maker is not None and any(frame.function == "PyUnicode_New" for frame in stack[maker + 1:])


# CPython's allocating functions: its C API, and the object and module sources (list_resize in
# listobject.c, new_keys_object in dictobject.c, ...), plus its two allocators' own files.
CPYTHON_FILES = re.compile(r"^\w+(object|module)\.c$|^(obmalloc|pyarena)\.c$")


def allocated_by_python(stack: Stack) -> bool:
    frame = allocating_frame(stack)
    return frame is not None and (frame.function.startswith(("Py", "_Py")) or bool(CPYTHON_FILES.match(frame.file)))


def runs_vantor(stack: Stack) -> bool:
    return any(is_vantor(frame) for frame in stack)


# The owners in the order they are tried; a stack none of them claims is "everything else".
OWNERS: list[tuple[str, Callable[[Stack], bool]]] = [
    ("curl's easy handle", calls("curl_easy_init")),
    ("coroutine frames", coroutine_frame),
    ("stream pieces waiting for the decoder", calls("new_piece", "EngineCore::on_write")),
    ("decoded items waiting for the reader", calls("RingQueue")),
    ("stream decoder state", calls("LineSplitter", "DataLineDecoder", "RepeatedString", "PieceBuffer",
                                   "ChunkDecoder", "FramedDecoder", "decoded_stream")),
    ("the response head", calls("ReceivedHeaders")),
    ("the transfer", calls("build_transfer", "detail::Transfer::Transfer")),
    ("curl's connection state and receive buffer", held_by_curl),
    ("Python: the text objects of chunks", chunk_text),
    ("Python: other objects (chunk objects, answers, tasks, futures, frames)", allocated_by_python),
    ("other vantor code", runs_vantor),
]


# The owners whose memory is vantor's own, not libcurl's or Python's: the share of a stream that
# vantor's code decides.
VANTOR_OWNERS = frozenset({
    "coroutine frames", "stream pieces waiting for the decoder", "decoded items waiting for the reader",
    "stream decoder state", "the response head", "the transfer", "other vantor code",
})


def owner_of(stack: Stack) -> str:
    return next((owner for owner, claims in OWNERS if claims(stack)), EVERYTHING_ELSE)


def parse_folded(text: str):
    """(stack, bytes) of each line of heaptrack_print's folded output."""
    for line in text.splitlines():
        frames, _, size = line.rpartition(" ")
        if frames:
            yield [parse_frame(frame) for frame in frames.rstrip(";").split(";")], int(size)


def bytes_by_owner(folded: str) -> Counter:
    owners: Counter = Counter()
    for stack, size in parse_folded(folded):
        owners[owner_of(stack)] += size
    return owners


def peak_by_owner(data: Path, scratch: Path, timeout: float) -> Counter:
    """The bytes each owner held at the heap's peak in one heaptrack data file."""
    folded = scratch / (data.name + ".folded")
    try:
        subprocess.run(["heaptrack_print", "-f", str(data), "--print-peaks", "0", "--print-allocators", "0",
                        "--print-temporary", "0", "--print-leaks", "0", "--flamegraph-cost-type", "peak",
                        "-F", str(folded)], capture_output=True, check=True, timeout=timeout)
        return bytes_by_owner(folded.read_text(errors="replace"))
    finally:
        folded.unlink(missing_ok=True)
