"""The benchmark profile's reading of callgrind and strace output: each function's own cost lands in
the right component, and nothing is counted twice or lost."""

from __future__ import annotations

import importlib.util
from pathlib import Path

import pytest

PROFILING = Path(__file__).resolve().parents[2] / "bench" / "python" / "profiling.py"
_spec = importlib.util.spec_from_file_location("bench_profiling", PROFILING)
profiling = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(profiling)

VANTOR = "/work/x/build/python/vantor/_vantor.abi3.so"

# Names given once as "(id) name" and later by id alone; a call's inclusive cost (the line after
# calls=) that must not count as its caller's own; an inlined header entered with fi= and left with fe=.
# Blocks allocated: one malloc from vantor's own line and two operator new from the header inlined
# there (all three the function's, so framing's), one from libstdc++'s own code, and none for
# operator new's own malloc calls, which are those same blocks.
CALLGRIND_OUTPUT = f"""# callgrind format
version: 1
positions: line
events: Ir
summary: 1091773

ob=(1) {VANTOR}
fl=(1) /work/main/build/../src/http/framing/lines.cpp
fn=(1) vantor::split_lines
10 100
fi=(2) /usr/include/c++/12/bits/basic_string.h
+2 20
cob=(3) /usr/lib/x86_64-linux-gnu/libstdc++.so.6.0.30
cfi=(6) ???
cfn=(5) operator new(unsigned long)
calls=2 0
+1 7900
fe=(1)
* 3
cob=(2) /usr/lib/x86_64-linux-gnu/libc.so.6
cfi=(3) ./malloc/./malloc/malloc.c
cfn=(2) malloc
calls=1 0
12 900000
fl=(4) /work/main/build/../python/src/streams/chunks.cpp
fn=(3) vantor::py::next_chunk
5 4000

ob=(2)
fl=(3)
fn=(2)
0 50
fl=(5) ./string/../sysdeps/x86_64/multiarch/memmove-vec-unaligned-erms.S
fn=(4) __memcpy_avx_unaligned_erms
0 600

ob=(3) /usr/lib/x86_64-linux-gnu/libstdc++.so.6.0.30
fl=(6) ???
fn=(5) operator new(unsigned long)
0 7000
cob=(2)
cfi=(3)
cfn=(2)
calls=2 0
0 900
fn=(6) std::string::_M_mutate(unsigned long, unsigned long, char const*, unsigned long)
0 80000
cfn=(5)
calls=1 0
0 900
ob=(4) /root/.pyenv/versions/3.11.7/lib/libpython3.11.so.1.0
fl=(6)
fn=(7) _PyEval_EvalFrameDefault
0 1000000
"""


def test_callgrind_own_costs_by_component():
    profile = profiling.CallgrindProfile.parse(CALLGRIND_OUTPUT)
    assert profile.total == 1091773
    assert profile.by_component() == {
        "framing": 103,   # the function's own lines, before and after the inlined header
        "cxx": 20 + 80000,  # the inlined std::string code, and libstdc++'s own
        "bindings": 4000,  # python/src, reached through build/../
        "allocator": 50 + 7000,
        "libc": 600,
        "python": 1000000,
    }
    assert sum(profile.by_component().values()) == profile.total
    assert profile.allocations_by_component() == {"framing": 3, "cxx": 1}
    assert profile.allocations == 4


def test_blocks_allocated_for_a_caller_count_for_it():
    # libcurl's strdup reaches malloc through a stub without a name; libc's fopen through the same stub.
    output = """events: Ir
summary: 10
ob=(1) /usr/lib/x86_64-linux-gnu/libcurl.so.4.8.0
fl=(1) ???
fn=(1) Curl_setopt
0 4
cob=(2) /usr/lib/x86_64-linux-gnu/libc.so.6
cfi=(1)
cfn=(2) strdup
calls=3 0
0 300
ob=(2)
fn=(2)
0 3
cob=(3) ???
cfn=(3) 0x0000000004e25368
calls=3 0
0 200
fn=(4) __fopen_internal
0 2
cob=(3)
cfn=(3)
calls=1 0
0 50
ob=(3)
fn=(3)
0 1
cob=(2)
cfn=(5) malloc
calls=4 0
0 100
"""
    profile = profiling.CallgrindProfile.parse(output)
    assert profile.allocations_by_component() == {"libcurl": 3, "libc": 1}


@pytest.mark.parametrize("obj, file, function, component", [
    (VANTOR, "/work/wt/a/src/json/parser.cpp", "f", "json"),
    (VANTOR, "/work/wt/a/src/http/curl_engine.cpp", "f", "http"),
    (VANTOR, "/work/wt/a/src/core/request.cpp", "f", "providers"),
    (VANTOR, "/usr/include/boost/asio/detail/scheduler.ipp", "f", "runtime"),
    (VANTOR, "/usr/include/boost/url/url.hpp", "f", "vantor_other"),
    (VANTOR, "???", "f", "vantor_other"),
    ("/usr/lib/x86_64-linux-gnu/libc.so.6", "???", "_int_free", "allocator"),  # libc without line info
    ("/usr/lib/x86_64-linux-gnu/libc.so.6", "???", "__strlen_avx2", "libc"),
    ("/usr/lib/x86_64-linux-gnu/libcrypto.so.3", "???", "aesni_gcm_encrypt", "tls"),
    ("/usr/lib/x86_64-linux-gnu/libnghttp2.so.14.24.1", "???", "nghttp2_session_recv", "http2"),
    ("/root/.pyenv/versions/3.11.7/lib/python3.11/lib-dynload/select.cpython-311-x86_64-linux-gnu.so",
     "???", "select_epoll_poll", "python"),
    ("/tmp/build/bench-floor/curl_floor", "???", "main", "floor"),
])
def test_classify(obj, file, function, component):
    assert profiling.classify(obj, file, function) == component


def test_strace_summary_with_and_without_errors():
    summary = """% time     seconds  usecs/call     calls    errors syscall
------ ----------- ----------- --------- --------- ----------------
 28.03    0.000729          18        39        19 openat
 21.88    0.000569          18        30           mmap
  0.00    0.000000           0         1           execve
------ ----------- ----------- --------- --------- ----------------
100.00    0.002601          17        70        19 total
"""
    assert profiling.parse_strace_summary(summary) == {"openat": 39, "mmap": 30, "execve": 1}
