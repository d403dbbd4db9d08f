"""The shipped type information: the stub is what scripts/gen_stub.py writes from the module, it
names every member of the module, and a type checker reads the README's snippets with it."""

from __future__ import annotations

import ast
import importlib.util
import subprocess
import sys
from pathlib import Path

import pytest

from vantor import _vantor
from test_readme import python_blocks

REPO = Path(__file__).resolve().parents[2]
STUB = REPO / "python" / "vantor" / "_vantor.pyi"


def load_generator():
    spec = importlib.util.spec_from_file_location("gen_stub", REPO / "scripts" / "gen_stub.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def stub_tree() -> dict[str, ast.AST]:
    return {node.name: node for node in ast.parse(STUB.read_text(encoding="utf-8")).body
            if isinstance(node, (ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef))}


def test_the_committed_stub_is_what_the_generator_writes():
    assert STUB.read_text(encoding="utf-8") == load_generator().generate(_vantor), \
        "the module's signatures or docstrings changed: run scripts/gen_stub.py and commit the stub"


def test_the_stub_and_the_module_name_the_same_members():
    stubbed = stub_tree()
    assert list(stubbed) == list(_vantor.__all__)
    for name, node in stubbed.items():
        value = getattr(_vantor, name)
        if not isinstance(node, ast.ClassDef):
            continue
        members = {item.target.id if isinstance(item, ast.AnnAssign) else item.name
                   for item in node.body if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef, ast.AnnAssign))}
        public = {member for member in vars(value) if not member.startswith("__")}
        assert public <= members, f"{name}: not in the stub: {sorted(public - members)}"
        assert {m for m in members if not m.startswith("__")} <= public, name
    assert (STUB.parent / "py.typed").exists()


@pytest.mark.parametrize("source, expected", [
    ("", None),
    ("reveal_type(get_model_info('gpt-4o'))", 'ModelInfo | None'),
    ("reveal_type(VantorClient.from_env().complete(CompletionRequest('m', [Message.user('x')])))",
     "CompletionResponse"),
    ("async def f(c: AsyncVantorClient, r: CompletionRequest) -> None:\n    reveal_type(await c.complete(r))",
     "CompletionResponse"),
    ("x: int = CompletionRequest('m', []).with_max_tokens(5)", "error: Incompatible types in assignment"),
])
def test_mypy_reads_the_readme_snippets_with_the_stub(tmp_path, build_dir, source, expected):
    program = tmp_path / "snippets.py"
    head = "from vantor import *\n" + "\n".join(python_blocks()) if not source else "from vantor import *\n"
    program.write_text(head + "\n" + source + "\n", encoding="utf-8")
    checked = subprocess.run(
        [sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", str(tmp_path / "cache"),
         "--python-version", "3.11", str(program)],
        capture_output=True, text=True, env={"MYPYPATH": str(build_dir / "python"), "PATH": "/usr/bin:/bin"},
        cwd=tmp_path)
    if expected is None:
        assert checked.returncode == 0, checked.stdout + checked.stderr
    else:
        assert expected in checked.stdout, checked.stdout + checked.stderr
