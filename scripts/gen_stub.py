#!/usr/bin/env python3
"""Writes the type stub of the extension module (python/vantor/_vantor.pyi) from the module itself.

    scripts/gen_stub.py [--build-dir DIR] [--output FILE]

DIR is a build tree whose python/ holds the built package (default: build). Every name of the
module's __all__ gets its stub, in that order: a class with its constructor, methods, static
methods, enumeration members and attributes; a function; an exception with its bases. Parameters
come from the text signatures (names, defaults, positional-only and keyword-only marks). Return
types come from the docstrings' "Returns:" section, as these write them ("CompletionResponse: the
response", "List[str]", "ModelInfo if found, None otherwise"); where a docstring names no type
the stub says Any, as it does for attributes, whose docstrings name none. Run it again when the
module's signatures or docstrings change and commit the result; tests/python/test_stub.py fails
while the committed stub differs from what this writes.
"""

from __future__ import annotations

import argparse
import inspect
import re
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
STUB = REPO / "python" / "vantor" / "_vantor.pyi"

BUILTIN_TYPES = {"str", "int", "float", "bool", "bytes", "list", "dict", "tuple", "None", "Any"}
TYPING_NAMES = {"List": "list", "Dict": "dict", "Tuple": "tuple"}
# Special methods whose result is the same whatever the class: the protocols a stub must show
# for iteration and conversion to work in a type checker.
SPECIAL_RESULTS = {
    "__iter__": "Self", "__next__": "Any", "__aiter__": "Self", "__anext__": "Awaitable[Any]",
    "__len__": "int", "__int__": "int", "__bool__": "bool", "__contains__": "bool", "__getitem__": "Any",
    "__enter__": "Self", "__exit__": "None", "__aenter__": "Awaitable[Self]", "__aexit__": "Awaitable[None]",
}
# What a phrase of a "Returns:" section that is no type expression says.
PHRASES = [
    (re.compile(r"^(?:\w+ )?(\w+) if found, None otherwise"), r"\1 | None"),
    (re.compile(r"^List of (?:[\w-]+ )*?(\w+) (?:objects|enum values)"), r"list[\1]"),
    (re.compile(r"^Optional tuple of \("), "tuple[Any, ...] | None"),
    (re.compile(r"^Optional dict with "), "dict[str, Any] | None"),
    (re.compile(r"^True if "), "bool"),
    (re.compile(r"^(\w+) with "), r"\1"),
    (re.compile(r"(?:value|score|distance)\b.*\.$"), "float"),
]


def load_module(build_dir: Path):
    sys.path.insert(0, str(build_dir / "python"))
    from vantor import _vantor

    return _vantor


def known_type(expression: str, names: set[str]) -> bool:
    words = re.findall(r"[A-Za-z_][A-Za-z_0-9]*", expression)
    return bool(words) and all(word in names or word in BUILTIN_TYPES for word in words) and \
        re.fullmatch(r"[\w\[\], |.]+", expression) is not None


def as_type(text: str, names: set[str]) -> str | None:
    """The type a "Returns:" line names, in the stub's spelling; None when it names none."""
    head = text.split(":", 1)[0].strip() if ":" in text else text.strip().rstrip(".")
    for old, new in TYPING_NAMES.items():
        head = re.sub(rf"\b{old}\[", f"{new}[", head)
    head = re.sub(r"\bOptional\[(.+)\]$", r"\1 | None", head)
    if known_type(head, names):
        return head
    for pattern, replacement in PHRASES:
        found = pattern.search(text.strip())
        if found:
            named = found.expand(replacement)
            if known_type(named, names):
                return named
    return None


def returns_of(doc: str | None, names: set[str], owner: str | None) -> str:
    section = re.search(r"\nReturns:\n[ \t]+(.+)", doc or "")
    if section is None:
        return "Any"
    text = section.group(1)
    if owner is not None and re.match(r"^Self\b", text):
        return "Self"
    return as_type(text, names) or "Any"


def parameters(function, skip_receiver: bool) -> str:
    try:
        signature = inspect.signature(function)
    except (TypeError, ValueError):
        return "self, *args: Any, **kwargs: Any" if skip_receiver else "*args: Any, **kwargs: Any"
    shown = []
    previous_kind = None
    for index, parameter in enumerate(signature.parameters.values()):
        kind = parameter.kind
        if previous_kind == inspect.Parameter.POSITIONAL_ONLY and kind != kind.POSITIONAL_ONLY:
            shown.append("/")
        if kind == kind.KEYWORD_ONLY and previous_kind not in (kind.KEYWORD_ONLY, kind.VAR_POSITIONAL):
            shown.append("*")
        name = parameter.name
        if index == 0 and skip_receiver:
            name = "self"
        elif kind == kind.VAR_POSITIONAL:
            name = f"*{name}"
        elif kind == kind.VAR_KEYWORD:
            name = f"**{name}"
        if parameter.default is not inspect.Parameter.empty:
            name += "=..."
        shown.append(name)
        previous_kind = kind
    if previous_kind == inspect.Parameter.POSITIONAL_ONLY:
        shown.append("/")
    if skip_receiver and not signature.parameters:
        shown.insert(0, "self")
    return ", ".join(shown)


def is_async(cls: type, doc: str | None) -> bool:
    """A method of the asynchronous client answers with an awaitable, but for its queries of what
    is registered, as their docstrings begin."""
    first = (doc or "").split("\n", 1)[0]
    return cls.__name__.startswith("Async") and not first.startswith(("List all registered", "Check if a provider"))


def class_stub(cls: type, names: set[str]) -> list[str]:
    lines = [f"class {cls.__name__}:"]
    body = []
    if cls.__text_signature__:
        body.append(f"    def __init__({', '.join(['self', parameters(cls, False)]).rstrip(', ')}) -> None: ...")
    for name, value in vars(cls).items():
        if isinstance(value, cls):
            body.append(f"    {name}: ClassVar[{cls.__name__}]")
        elif type(value).__name__ in ("getset_descriptor", "member_descriptor") and not name.startswith("__"):
            body.append(f"    {name}: Any")
        elif isinstance(value, staticmethod):
            function = getattr(cls, name)
            result = returns_of(function.__doc__, names, cls.__name__)
            body += ["    @staticmethod",
                     f"    def {name}({parameters(function, False)}) -> "
                     f"{cls.__name__ if result == 'Self' else result}: ..."]
        elif name in SPECIAL_RESULTS:
            body.append(f"    def {name}({parameters(value, True)}) -> {SPECIAL_RESULTS[name]}: ...")
        elif callable(value) and not name.startswith("__"):
            result = returns_of(value.__doc__, names, cls.__name__)
            prefix = "async def" if is_async(cls, value.__doc__) else "def"
            body.append(f"    {prefix} {name}({parameters(value, True)}) -> {result}: ...")
    return lines + (body or ["    ..."])


def exception_stub(cls: type) -> list[str]:
    bases = ", ".join(base.__name__ if base.__module__ == "vantor" else f"builtins.{base.__name__}"
                      for base in cls.__bases__)
    attributes = [f"    {name}: Any" for name in vars(cls) if not name.startswith("__")]
    return [f"class {cls.__name__}({bases}):"] + (attributes or ["    ..."])


def generate(module) -> str:
    names = set(module.__all__)
    out = ["# The type stub of the extension module, written by scripts/gen_stub.py from the module's own",
           "# signatures and docstrings: regenerate it, do not edit it.",
           "import builtins",
           "from collections.abc import Awaitable",
           "from typing import Any, ClassVar, Self",
           ""]
    for name in module.__all__:
        value = getattr(module, name)
        out.append("")
        if isinstance(value, type) and issubclass(value, BaseException):
            out += exception_stub(value)
        elif isinstance(value, type):
            out += class_stub(value, names)
        else:
            out.append(f"def {name}({parameters(value, False)}) -> {returns_of(value.__doc__, names, None)}: ...")
    out += ["", "", f"__all__ = {list(module.__all__)!r}", ""]
    return "\n".join(out)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--build-dir", type=Path, default=REPO / "build")
    parser.add_argument("--output", type=Path, default=STUB)
    args = parser.parse_args()
    args.output.write_text(generate(load_module(args.build_dir)), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
