"""The release wheel's zig builds finish when run side by side: scripts/release-wheel gives each build
a zig cache of its own and builds zig's runtime libraries once before its parallel steps, since zig
processes that all must fill the same entries of one cache can deadlock over its file locks. The
cache kept between builds holds those libraries only, not every build's objects."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "release-wheel"
DEPS = Path(os.environ.get("VANTOR_WHEEL_DEPS", Path.home() / ".cache" / "vantor-wheel-deps"))
TOOLCHAINS = sorted(DEPS.glob("zig-*/bin/c++"))
SIDE_BY_SIDE = 6


@pytest.mark.skipif(not TOOLCHAINS, reason=f"no zig toolchain of scripts/release-wheel in {DEPS}")
def test_zig_compile_and_links_side_by_side_from_a_cold_cache_all_finish(tmp_path):
    toolchain = TOOLCHAINS[-1].parent
    (tmp_path / "program.cpp").write_text(
        "#include <string>\nextern \"C\" int answer() { return static_cast<int>(std::to_string(42).size()); }\n")
    script = f"""
        source "{SCRIPT}"
        export CC="{toolchain}/cc" CXX="{toolchain}/c++"
        use_own_zig_cache "{tmp_path}/kept" "{tmp_path}/this-build"
        build_zig_runtimes "{tmp_path}/runtimes"
        ls "{tmp_path}/kept/o" > "{tmp_path}/kept-after-runtimes"
        for i in $(seq {SIDE_BY_SIDE}); do
          "$CXX" -O3 -fPIC -shared "{tmp_path}/program.cpp" -o "{tmp_path}/program-$i.so" -DCOPY=$i &
          "$CC" -O2 -x c /dev/null -c -o "{tmp_path}/empty-$i.o" &
        done
        for job in $(jobs -p); do wait "$job"; done
        ls "{tmp_path}" | grep -c '^program-.*\\.so$'
        ls "{tmp_path}/kept/o" | diff - "{tmp_path}/kept-after-runtimes" >&2
    """
    done = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [str(SIDE_BY_SIDE)], done.stdout + done.stderr
