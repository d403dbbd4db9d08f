"""The shipped type information: the stub is what scripts/gen_stub.py writes from the module, it
names every member of the module, and a type checker reads the README's snippets with it."""

from __future__ import annotations

import ast
import importlib.util
import json
import re
import shutil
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
    # The fixed shapes a tool round trip unpacks.
    ("reveal_type(ContentBlock.text('x').as_tool_use())",
     '"tuple[str, str, dict[str, Any]] | None"'),
    ("reveal_type(ContentBlock.text('x').as_tool_result())", '"tuple[str, str, bool] | None"'),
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


# Mistakes a type checker finds only when the fields, the stream's items, the errors' attributes
# and what the builders and the media calls answer are typed: each line marked "planted" must be
# reported, and no other.
PLANTED = """from vantor import *


def planted(client: VantorClient, request: CompletionRequest) -> None:
    response = client.complete(request)
    words: str = response.usage.input_tokens  # planted: a count is an int
    for chunk in client.complete_stream(request):
        print(chunk.text.upper())  # planted: a chunk without text has None
    info = get_model_info("gpt-5.4")
    if info is not None:
        print(info.pricing.input_per_1m.lower())  # planted: a price is a float
    try:
        client.complete(request.with_max_tokens("200"))  # planted: a count is an int
    except RateLimitError as error:
        wait: float = error.retry_after_seconds  # planted: None when the service named no wait
        print(words, wait)
    builder = ClientBuilder().with_openai_from_env().with_retry(3)  # planted: retries are a RetryConfig
    image = client.generate_image(ImageGenerationRequest("gpt-image-1", "a cat").with_seed(7)).first()
    link: str = image.url if image is not None else ""  # planted: an image may come without a URL
    print(builder, link)
"""


def planted_lines() -> set[int]:
    return {number for number, line in enumerate(PLANTED.splitlines(), 1) if "# planted" in line}


def strict_mypy(tmp_path, build_dir, program: Path) -> tuple[set[int], str]:
    # The stub is read as an installed package's is: its own gaps are not the caller's errors.
    checked = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--follow-imports=silent", "--no-incremental",
         "--cache-dir", str(tmp_path / "cache"), "--python-version", "3.11", str(program)],
        capture_output=True, text=True, env={"MYPYPATH": str(build_dir / "python"), "PATH": "/usr/bin:/bin"},
        cwd=tmp_path)
    lines = {int(found) for found in re.findall(rf"^{re.escape(program.name)}:(\d+): error", checked.stdout, re.M)}
    return lines, checked.stdout + checked.stderr


def strict_pyright(tmp_path, build_dir, program: Path) -> tuple[set[int], str]:
    pyright = shutil.which("pyright") or shutil.which("pyright", path=str(Path(sys.executable).parent))
    if pyright is None:
        pytest.skip("pyright is not installed (scripts/bootstrap installs it)")
    (tmp_path / "pyrightconfig.json").write_text(json.dumps({
        "include": [program.name], "typeCheckingMode": "strict", "pythonVersion": "3.11",
        "extraPaths": [str(build_dir / "python")]}), encoding="utf-8")
    checked = subprocess.run([pyright, "--outputjson"], capture_output=True, text=True, cwd=tmp_path)
    report = json.loads(checked.stdout)
    errors = [d for d in report["generalDiagnostics"] if d["severity"] == "error"]
    return {d["range"]["start"]["line"] + 1 for d in errors}, json.dumps(errors, indent=1)


@pytest.mark.parametrize("checker", [strict_mypy, strict_pyright], ids=["mypy --strict", "pyright strict"])
def test_strict_checkers_pass_the_readme_and_find_every_planted_mistake(tmp_path, build_dir, checker):
    readme = tmp_path / "readme.py"
    readme.write_text("from vantor import *\n" + "\n".join(python_blocks()), encoding="utf-8")
    found, report = checker(tmp_path, build_dir, readme)
    assert found == set(), report
    planted = tmp_path / "planted.py"
    planted.write_text(PLANTED, encoding="utf-8")
    found, report = checker(tmp_path, build_dir, planted)
    assert found == planted_lines(), report
