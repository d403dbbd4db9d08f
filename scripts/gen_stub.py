#!/usr/bin/env python3
"""Writes the type stub of the extension module (python/vantor/_vantor.pyi) from the module itself.

    scripts/gen_stub.py [--build-dir DIR] [--output FILE]

DIR is a build tree whose python/ holds the built package (default: build). Every name of the
module's __all__ gets its stub, in that order: a class with its constructor, methods, static
methods, enumeration members and attributes; a function; an exception with its bases. Parameters
come from the text signatures (names, defaults, positional-only and keyword-only marks). Return
types come from the docstrings' "Returns:" section, as these write them ("CompletionResponse: the
response", "List[str]", "ModelInfo if found, None otherwise"), else from the record tables: what
the method's C++ function returns, the result of the client operation it wraps, or the receiver's
class for a `with_` function over one of its members; where neither names a type the stub says
Any. An attribute's type is what its getter in the module's record tables
(python/src/**/*.cpp: `glue::getter<&function>("name", ...)` in a class's properties) returns,
in Python's spelling (std::optional<T> is "T | None", a C++ class the Python class of its
spec); the exceptions' attributes and the stream iterators' items are as their docstrings say.
Run it again when the module's signatures, docstrings or record tables change and commit the
result; tests/python/test_stub.py fails while the committed stub differs from what this writes.
"""

from __future__ import annotations

import argparse
import inspect
import re
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
STUB = REPO / "python" / "vantor" / "_vantor.pyi"

SOURCES = REPO / "python" / "src"
OPERATIONS = REPO / "src" / "client" / "operations.hpp"
# The C++ records whose members the `with_` functions set (the module's own types live beside it).
RECORD_HEADERS = [SOURCES, REPO / "src"]  # the module's own records first: they wrap the core's

BUILTIN_TYPES = {"str", "int", "float", "bool", "bytes", "list", "dict", "tuple", "None", "Any"}
# The C++ types of the record tables' getters, in the stub's spelling (JsonValue and a Python object
# may be anything).
CPP_TYPES = {
    "bool": "bool", "std::string": "str", "std::string_view": "str", "float": "float", "double": "float",
    "int": "int", "unsigned": "int", "std::uint8_t": "int", "std::uint16_t": "int", "std::uint32_t": "int", "std::uint64_t": "int", "std::int64_t": "int",
    "std::size_t": "int", "Bytes": "bytes", "JsonValue": "Any", "glue::Ref": "Any", "void": "None",
}
# What an attribute's docstring says of its type where its getter gives no more than "anything"
# (a JSON value, a Python object held).
ATTRIBUTE_PHRASES = [
    (re.compile(r"\bas a dict\b.*\bor None\.$"), "dict[str, Any] | None"),
    (re.compile(r"\bas a dictionary\.$"), "dict[str, Any]"),
    (re.compile(r"^(?:Convenience: )?Get text\b.*\bif present\.$"), "str | None"),
]
# What the exceptions' attributes hold (RateLimitError's docstring: "Check retry_after_seconds
# attribute"): the HTTP status of the reply that failed and the wait it asked for, in seconds.
EXCEPTION_ATTRIBUTES = {"status": "int | None", "retry_after_seconds": "float | None"}
# Parameters whose reading the generator cannot follow (a Python object taken as it is, an index
# held in a variable), as their docstrings describe them: one meaning wherever the name occurs.
NAMED_PARAMETERS = {
    "initial_delay_ms": "int", "max_delay_ms": "int",
    "providers": "dict[str, dict[str, Any]] | None", "retry_config": "RetryConfig | bool | None",
    "schema": "dict[str, Any]", "input_schema": "dict[str, Any]", "extra": "dict[str, Any]",
    "input": "dict[str, Any]", "api_key": "str", "provider_name": "str",
    "other": "Embedding",  # the vector an Embedding is compared with
    "provider": "Provider | str",  # a Provider, or its name as model ids begin with
}
# What the stream iterators ("Synchronous stream iterator", "Async stream iterator") give.
ITEMS = {"StreamIterator": "StreamChunk", "AsyncStreamIterator": "StreamChunk"}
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
    (re.compile(r"^Optional dict with "), "dict[str, Any] | None"),
    (re.compile(r"^True if "), "bool"),
    (re.compile(r"^(\w+) with "), r"\1"),
    (re.compile(r"(?:value|score|distance)\b.*\.$"), "float"),
]


class Records:
    """What the module's sources state of its types: each class's attribute types, from the getters
    of its record tables; each callable's parameter types, from what its body reads from its
    arguments (`args.get<T>(i)`, `args.get_optional<T>(i)`, `args.get_or<T>(i, ...)`, each also
    as `..._finite`), for a client's operation from the operation's own parameters
    (src/client/operations.hpp and the module's own), for a `with_` function over a member
    (`with_field<&Record::member>`) from the member's type; and each method's result: the
    operation's, the receiver's class for a `with_` function over a member, else what its C++
    function returns."""

    def __init__(self, names: set[str]):
        self.names = names
        self.texts = {path: path.read_text(encoding="utf-8") for path in sorted(SOURCES.rglob("*.[ch]pp"))}
        self.everything = "\n".join(self.texts.values())
        self.operations = OPERATIONS.read_text(encoding="utf-8") + "\n" + self.everything
        self.headers = "\n".join(path.read_text(encoding="utf-8") for root in RECORD_HEADERS
                                 for path in sorted(root.rglob("*.hpp")))
        # By the C++ name as the sources write it, with or without its namespaces.
        self.python_names = {cpp.split("::")[-1]: python for cpp, python in
                             re.findall(r'glue::Class<([\w:]+)>::spec = \{\s*\.name = "(\w+)"', self.everything)}
        self.attributes: dict[str, dict[str, str]] = {}
        self.parameters: dict[tuple[str | None, str], dict[int, str]] = {}
        self.results: dict[tuple[str, str], str] = {}
        for text in self.texts.values():
            self.read_file(text)

    def spelled(self, cpp: str, parameter: bool = False) -> str | None:
        """A C++ type in the stub's spelling; a parameter takes any sequence where a list is read."""
        cpp = re.sub(r"^(?:static |inline |constexpr |const )+", "", cpp.strip()).rstrip("&* ").strip()
        pair = re.fullmatch(r"std::tuple<(.+)>", cpp)
        if pair:
            elements = [self.spelled(element, parameter) for element in split_parameters(pair.group(1))]
            return None if None in elements else f"tuple[{', '.join(elements)}]"  # type: ignore[arg-type]
        for wrapper, form in (("std::optional", "{} | None"), ("std::vector", "Sequence[{}]" if parameter else "list[{}]")):
            inner = re.fullmatch(wrapper + r"<(.+)>", cpp)
            if inner:
                element = self.spelled(inner.group(1), parameter)
                if element is None:
                    return None
                return "Any" if element == "Any" and wrapper == "std::optional" else form.format(element)
        if cpp in CPP_TYPES:
            return CPP_TYPES[cpp]
        python = self.python_names.get(cpp.split("::")[-1], cpp.split("::")[-1])
        return python if python in self.names else None

    def returned(self, function: str, text: str) -> str | None:
        """What `function` returns, as its definition or declaration says (a member function's
        definition outside its class, "T Class::f(", is passed over for its declaration). Through a
        `using Members = ResultListMembers<Response>` alias, its `Element` is the response's
        element type."""
        pattern = rf"^([\w:<>, &*]*?[\w>&*])\s+[&*]?{re.escape(function.split('::')[-1])}\("
        found = next((found for place in (text, self.everything, self.headers)
                      if (found := re.search(pattern, place, re.M))), None)
        if not found:
            return None
        cpp = found.group(1)
        alias = re.search(rf"using {function.split('::')[0]} = ResultListMembers<(\w+)>;", text)
        if alias and "::" in function:
            element = self.member_cpp(alias.group(1), "results")
            inner = element and re.fullmatch(r"std::vector<(.+)>", element)
            if not inner:
                return None
            cpp = re.sub(r"\bElement\b", inner.group(1), cpp)
        return self.spelled(cpp)

    def read_entry(self, template: str, text: str) -> dict[int, str]:
        member = set_member(template)
        if member:
            kind = self.member_type(*member, optional_value=template.startswith("&with_field<"), parameter=True)
            return {0: kind} if kind else {}
        for function in called(template):
            kinds = self.read_arguments(function, text)
            if kinds:
                return kinds
        return {}

    def read_result(self, template: str, text: str) -> str | None:
        """What a method answers: the receiver's class for a `with_` function over a member, the
        result of the operation a wrapper hands its arguments to, else its function's result."""
        member = set_member(template)
        if member:
            return self.spelled(member[0])
        functions = called(template)
        for function in functions[1:]:
            declared = re.search(rf"^Task<Result<(.+?)>> {function.split('::')[-1]}\(SharedClient\b",
                                 self.operations, re.M)
            if declared:
                return self.spelled(declared.group(1))
        return self.returned(functions[0], text) if functions else None

    def member_type(self, record: str, member: str, *, optional_value: bool, parameter: bool) -> str | None:
        """The type of `record`'s `member` in the stub's spelling; of the value it may hold when
        `optional_value` (a std::optional member set through `with_field`)."""
        cpp = self.member_cpp(record, member)
        inner = cpp and re.fullmatch(r"std::optional<(.+)>" if optional_value else r"(.+)", cpp)
        return self.spelled(inner.group(1), parameter) if inner else None

    def member_cpp(self, record: str, member: str) -> str | None:
        """The C++ type of `record`'s data member `member` as its declaration writes it."""
        for body in re.findall(rf"^(?:struct|class) {re.escape(record.split('::')[-1])}\b[^;{{]*\{{(.*?)^\}};",
                               self.headers, re.M | re.S):
            declared = re.search(rf"^\s*([\w:<>, ]+?)\s+{member}\s*(?:=[^;]*|\{{[^;]*\}})?;", body, re.M)
            if declared:
                return declared.group(1)
        return None

    def read_arguments(self, function: str, text: str, depth: int = 0) -> dict[int, str]:
        """The types of the parameters that `function` reads, by position, or that the function it
        hands its arguments to reads."""
        short = function.split("::")[-1]
        declared = re.search(rf"\b{short}\(SharedClient \w+((?:, [^;]*?)?)\);", self.operations, re.S)
        if declared:
            kinds = {}
            for index, parameter in enumerate(split_parameters(declared.group(1).lstrip(", "))):
                kind = self.spelled(parameter.rsplit(" ", 1)[0], parameter=True)
                if kind:
                    kinds[index] = kind
            return kinds
        # A body of its own lines, or one on the line of its signature.
        definition = rf"^[^\n;]*\b{short}\([^;{{]*\bargs\)[^;{{]*\{{(?:(.*?)^\}}|(.*?)\}}$)"
        body = re.search(definition, text, re.M | re.S) or re.search(definition, self.everything, re.M | re.S)
        if not body:
            return {}
        code = body.group(1) or body.group(2)
        kinds = {}
        for accessor, cpp, index in re.findall(r"args\.(get|get_optional|get_or)(?:_finite)?<(.+?)>\((\d+)", code):
            kind = self.spelled(cpp, parameter=True)
            if kind is None:
                continue
            if accessor == "get_optional" and not kind.endswith("| None"):
                kind += " | None"
            kinds.setdefault(int(index), kind)
        # An argument taken as the module's own object, borrowed as it is.
        for index, cpp in re.findall(r"args\.convert\((\d+), \[\]\(PyObject\* \w+\) \{ return glue::Class<([\w:]+)>::borrow", code):
            kind = self.spelled(cpp, parameter=True)
            if kind:
                kinds.setdefault(int(index), kind)
        if not kinds and depth < 2:
            for callee in re.findall(r"\b(\w+)\([^;()]*\bargs\)", code):
                if callee != short and (kinds := self.read_arguments(callee, text, depth + 1)):
                    break
        return kinds

    def read_file(self, text: str) -> None:
        getters, methods = {}, {}
        for table, body in re.findall(r"glue::PropertyDef (\w+)\[\] = \{(.*?)\n\};", text, re.S):
            getters[table] = {name: self.returned(function, text) for function, name in
                              re.findall(r'glue::(?:getter|property)<&([\w:]+)(?:<[^<>]*>)?(?:>|, )[^"]*"(\w+)"', body)}
            getters[table].update({name: self.member_type(record, member, optional_value=False, parameter=False)
                                   for record, member, name in
                                   re.findall(r'field_property<&([\w:]+)::(\w+)>\(\s*"(\w+)"', body)})
        for table, body in re.findall(r"glue::MethodDef (\w+)\[\] = \{(.*?)\n\};", text, re.S):
            methods[table] = {name: (self.read_entry(template, text), self.read_result(template, text))
                              for template, name in
                              re.findall(r'glue::(?:method|static_method)<(&(?:[^"]|"\w*")*?)>\(\s*"(\w+)"', body)}
        for template, name in re.findall(r'glue::function<(&(?:[^"]|"\w*")*?)>\(\s*"(\w+)"', text):
            self.parameters[(None, name)] = self.read_entry(template, text)
        # An enumeration's properties are the last argument of the helper that makes its spec.
        for name, table in re.findall(r'spec =\s*enumeration_class<[\w:]+>\(\s*"(\w+)",(?:"(?:[^"\\]|\\.)*"|[^;"])*?,\s*(\w+)\);', text, re.S):
            if table in getters:
                self.attributes[name] = {attribute: kind for attribute, kind in getters[table].items() if kind}
        for name, spec in re.findall(r'glue::Class<[\w:]+>::spec = (?:glue::enumeration<[\w:]+>\()?\{\s*\.name = "(\w+)"(.*?)\n\}',
                                     text, re.S):
            table = re.search(r"\.properties = (?:[\w]+::)*(\w+)", spec)
            if table and table.group(1) in getters:
                self.attributes[name] = {attribute: kind for attribute, kind in getters[table.group(1)].items() if kind}
            table = re.search(r"\.methods = (?:[\w]+::)*(\w+)", spec)
            for method, (kinds, result) in methods.get(table.group(1) if table else "", {}).items():
                self.parameters[(name, method)] = kinds
                if result:
                    self.results[(name, method)] = result
            constructor = re.search(r"glue::constructor<(&[^>]*?)>\(", spec)
            if constructor:
                self.parameters[(name, "__init__")] = self.read_entry(constructor.group(1), text)


def set_member(template: str) -> tuple[str, str] | None:
    """The record and member that a setter template sets ("&with_field<&Record::member>",
    "&with_flag<Record, &Record::member>"): it answers a copy of the record with that member set."""
    found = re.fullmatch(r"&(?:with_field|with_flag|with_value)<(?:[\w:]+, )?&([\w:]+)::(\w+)>", template)
    return (found.group(1), found.group(2)) if found else None


def called(template: str) -> list[str]:
    """The functions a glue entry names, outermost first: the first that reads the arguments tells
    their types ("&with_typed_param<&ToolBuilder::string_param>"), else the operation a wrapper
    hands them to ("&blocking<&ops::complete>")."""
    return re.findall(r"&([\w:]+)", template)


def split_parameters(text: str) -> list[str]:
    """A C++ parameter list split at its top-level commas."""
    parts, depth, current = [], 0, ""
    for character in text:
        depth += {"<": 1, ">": -1, "(": 1, ")": -1}.get(character, 0)
        if character == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += character
    return [part for part in parts + [current.strip()] if part]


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
    head = {"dict": "dict[str, Any]", "list": "list[Any]"}.get(head, head)  # a JSON object's keys are text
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


def parameters(function, skip_receiver: bool, kinds: dict[int, str] | None = None) -> str:
    try:
        signature = inspect.signature(function)
    except (TypeError, ValueError):
        return "self, *args: Any, **kwargs: Any" if skip_receiver else "*args: Any, **kwargs: Any"
    shown = []
    previous_kind = None
    kinds = kinds or {}
    receivers = 1 if skip_receiver and signature.parameters else 0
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
        elif kind not in (kind.VAR_POSITIONAL, kind.VAR_KEYWORD):
            known = kinds.get(index - receivers, NAMED_PARAMETERS.get(name))
            if known:
                name += f": {known}"
        if parameter.default is not inspect.Parameter.empty:
            name += " = ..." if ":" in name else "=..."
        shown.append(name)
        previous_kind = kind
    if previous_kind == inspect.Parameter.POSITIONAL_ONLY:
        shown.append("/")
    if skip_receiver and not signature.parameters:
        shown.insert(0, "self")
    return ", ".join(shown)


def attribute_type(recorded: str, doc: str | None) -> str:
    if recorded != "Any":
        return recorded
    return next((kind for pattern, kind in ATTRIBUTE_PHRASES if pattern.search(doc or "")), "Any")


def is_async(cls: type, doc: str | None) -> bool:
    """A method of the asynchronous client answers with an awaitable, but for its queries of what
    is registered, as their docstrings begin."""
    first = (doc or "").split("\n", 1)[0]
    return cls.__name__.startswith("Async") and not first.startswith(("List all registered", "Check if a provider"))


def class_stub(cls: type, names: set[str], records: Records) -> list[str]:
    attributes = records.attributes.get(cls.__name__, {})

    def kinds(member: str) -> dict[int, str]:
        return records.parameters.get((cls.__name__, member), {})

    def result(member: str, doc: str | None) -> str:
        """The docstring's type, else the record tables'."""
        named = returns_of(doc, names, cls.__name__)
        return records.results.get((cls.__name__, member), "Any") if named == "Any" else named

    lines = [f"class {cls.__name__}:"]
    body = []
    item = ITEMS.get(cls.__name__, "Any")
    special = dict(SPECIAL_RESULTS, __next__=item, __anext__=f"Awaitable[{item}]")
    if cls.__text_signature__:
        body.append(f"    def __init__({', '.join(['self', parameters(cls, False, kinds('__init__'))]).rstrip(', ')}) -> None: ...")
    for name, value in vars(cls).items():
        if isinstance(value, cls):
            body.append(f"    {name}: ClassVar[{cls.__name__}]")
        elif type(value).__name__ in ("getset_descriptor", "member_descriptor") and not name.startswith("__"):
            body.append(f"    {name}: {attribute_type(attributes.get(name, 'Any'), value.__doc__)}")
        elif isinstance(value, staticmethod):
            function = getattr(cls, name)
            answer = result(name, function.__doc__)
            body += ["    @staticmethod",
                     f"    def {name}({parameters(function, False, kinds(name))}) -> "
                     f"{cls.__name__ if answer == 'Self' else answer}: ..."]
        elif name in special:
            body.append(f"    def {name}({parameters(value, True)}) -> {special[name]}: ...")
        elif callable(value) and not name.startswith("__"):
            prefix = "async def" if is_async(cls, value.__doc__) else "def"
            body.append(f"    {prefix} {name}({parameters(value, True, kinds(name))}) -> {result(name, value.__doc__)}: ...")
    return lines + (body or ["    ..."])


def exception_stub(cls: type) -> list[str]:
    bases = ", ".join(base.__name__ if base.__module__ == "vantor" else f"builtins.{base.__name__}"
                      for base in cls.__bases__)
    attributes = [f"    {name}: {EXCEPTION_ATTRIBUTES.get(name, 'Any')}" for name in vars(cls) if not name.startswith("__")]
    return [f"class {cls.__name__}({bases}):"] + (attributes or ["    ..."])


def generate(module) -> str:
    names = set(module.__all__)
    records = Records(names)
    out = ["# The type stub of the extension module, written by scripts/gen_stub.py from the module's own",
           "# signatures and docstrings: regenerate it, do not edit it.",
           "import builtins",
           "from collections.abc import Awaitable, Sequence",
           "from typing import Any, ClassVar, Self",
           ""]
    for name in module.__all__:
        value = getattr(module, name)
        out.append("")
        if isinstance(value, type) and issubclass(value, BaseException):
            out += exception_stub(value)
        elif isinstance(value, type):
            out += class_stub(value, names, records)
        else:
            out.append(f"def {name}({parameters(value, False, records.parameters.get((None, name)))}) -> "
                       f"{returns_of(value.__doc__, names, None)}: ...")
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
