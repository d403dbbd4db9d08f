"""Where the time of a call goes, for the report: for the per-call scenarios, the instructions a call
costs by component (callgrind) and the system calls it makes (strace), the floor beside vantor; for
the concurrent streams, the CPU time of each of vantor's threads and the system calls per stream.

Every count is differential: the same client run twice after the same warm-up, with two numbers of
calls, and the difference divided by the difference in calls, so start-up, imports and warm-up
cancel out. Run by suite.py inside the network namespace, against the suite's nginx.
(Not named profile.py: that would shadow the standard library's module of that name.)
"""

from __future__ import annotations

import itertools
import json
import os
import re
import shutil
import subprocess
import sys
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent

# The components a call's instructions are grouped into, in the report's order.
COMPONENTS = {
    "libcurl": "libcurl",
    "tls": "TLS (libssl, libcrypto)",
    "http2": "HTTP/2 (libnghttp2)",
    "allocator": "memory allocator (malloc, free, operator new/delete)",
    "libc": "other libc (memcpy, strings, system call wrappers, locks)",
    "python": "Python interpreter (libpython, CPython modules)",
    "json": "vantor: JSON reading and writing (src/json)",
    "http": "vantor: HTTP engine (src/http)",
    "framing": "vantor: stream framing (src/http/framing)",
    "providers": "vantor: providers, requests, replies (src/providers, core, client, interfaces)",
    "runtime": "vantor: runtime and task scheduling (src/runtime, boost/asio)",
    "bindings": "vantor: Python bindings (python/src)",
    "cxx": "C++ strings and containers (libstdc++ and its inlined headers)",
    "vantor_other": "vantor: other (src/util, other Boost code, no line information)",
    "floor": "the floor's own loop",
    "other": "other (dynamic linker, zlib, valgrind's preload, ...)",
}

# Inside _vantor, by the source file of the line: the first match wins, so deeper paths come first.
VANTOR_SOURCES = [
    ("/python/src/", "bindings"),
    ("/src/http/framing/", "framing"),
    ("/src/http/", "http"),
    ("/src/json/", "json"),
    ("/src/runtime/", "runtime"),
    ("/boost/asio/", "runtime"),
    ("/src/providers/", "providers"),
    ("/src/core/", "providers"),
    ("/src/client/", "providers"),
    ("/src/interfaces/", "providers"),
    ("/include/c++/", "cxx"),
]

# glibc's allocator, for a libc without line information (with it, its file is under malloc/).
LIBC_ALLOCATOR = re.compile(r"^(__libc_)?(malloc|free|cfree|calloc|realloc|memalign|posix_memalign|aligned_alloc|"
                            r"valloc|pvalloc|_int_\w+|_mid_memalign|malloc_consolidate|unlink_chunk|sysmalloc|"
                            r"systrim|tcache_\w+|arena_\w+|munmap_chunk|mremap_chunk)(\.\w+)*$")


def classify(obj: str, file: str, function: str) -> str:
    """The component of one function's own cost: by its library, and inside _vantor by the source
    file of the line, which for inlined code is the file it was inlined from."""
    name = os.path.basename(obj)
    if name.startswith("_vantor"):
        path = os.path.normpath(file)
        for part, component in VANTOR_SOURCES:
            if part in path:
                return component
        return "vantor_other"
    if name.startswith("libcurl"):
        return "libcurl"
    if name.startswith(("libssl", "libcrypto")):
        return "tls"
    if name.startswith("libnghttp2"):
        return "http2"
    if name.startswith("libc.so"):
        if "/malloc/" in file or LIBC_ALLOCATOR.match(function):
            return "allocator"
        return "libc"
    if name.startswith("libstdc++"):
        return "allocator" if function.startswith(("operator new", "operator delete")) else "cxx"
    if name.startswith(("libpython", "python")) or "/lib-dynload/" in obj:
        return "python"
    if name.startswith("libboost"):
        return "vantor_other"
    if name == "curl_floor":
        return "floor"
    return "other"


# ---- callgrind's output

# The allocator's entry points: a call of one of them from outside the allocator is one block
# allocated (operator new calls malloc, aligned allocation goes through _mid_memalign; neither
# counts twice).
ALLOCATION_ENTRIES = re.compile(r"^(__libc_)?(malloc|calloc|realloc|aligned_alloc|posix_memalign|memalign)$")
# Functions that allocate for their callers: libc's string copies, and the stubs without a name
# (callgrind's "0x..." in an object it cannot name) through which libc reaches malloc. A block they
# allocate counts for whoever called them.
STRING_COPIES = re.compile(r"^(__)?strn?dup$")
UNNAMED_STUB = re.compile(r"^0x[0-9a-f]+$")


def allocates_for_caller(obj: str, function: str) -> bool:
    return bool(STRING_COPIES.match(function) or (obj == "???" and UNNAMED_STUB.match(function)))


ALLOCATOR_INSIDE = re.compile(r"^(__libc_)?(malloc|calloc|realloc|aligned_alloc|posix_memalign|memalign|valloc|pvalloc|"
                              r"_mid_memalign|_int_\w+|tcache_\w+)(\.\w+)*$")


class CallgrindProfile:
    """One callgrind output file: its total, the own (exclusive) cost of each (object, source
    file of the line, function), and the blocks allocated (calls of the allocator's entry points
    from outside it) by the (object, source file, function) that asked. An allocation counts for
    the file of its function, not of the line: the line is mostly std::allocator's or asio's,
    inlined into the code whose memory it is."""

    def __init__(self, total: int, self_cost: Counter, allocation_sites: Counter | None = None):
        self.total = total
        self.self_cost = self_cost
        self.allocation_sites = allocation_sites or Counter()

    @property
    def allocations(self) -> int:
        return sum(self.allocation_sites.values())

    @classmethod
    def parse(cls, text: str) -> CallgrindProfile:
        names: dict[str, dict[str, str]] = {"ob": {}, "fl": {}, "fn": {}}
        kind_of = {"ob": "ob", "cob": "ob", "fl": "fl", "fi": "fl", "fe": "fl", "cfi": "fl", "cfl": "fl",
                   "fn": "fn", "cfn": "fn"}
        obj = file = function_file = function = callee = "???"
        callee_obj = None  # a call's cob=, when its callee lies in another object than the caller
        skip_next_cost = False  # the cost line after calls= is the callee's inclusive cost
        self_cost: Counter = Counter()
        allocation_sites: Counter = Counter()
        calls_into: dict[tuple[str, str], Counter] = {}  # (object, function) allocating for its callers: who called
        total = None
        for line in text.splitlines():
            if not line:
                continue
            head = line[0]
            if head.isdigit() or head in "+-*":
                if skip_next_cost:
                    skip_next_cost = False
                    continue
                fields = line.split()
                if len(fields) > 1:
                    self_cost[obj, file, function] += int(fields[1])
                continue
            key, sep, value = line.partition("=")
            if sep and key in kind_of:
                name = cls._name(names[kind_of[key]], value)
                if key == "ob":
                    obj = name
                elif key == "cob":
                    callee_obj = name
                elif key in ("fl", "fi", "fe"):
                    file = name
                elif key == "fn":
                    function, function_file = name, file
                elif key == "cfn":
                    callee = name
            elif sep and key == "calls":
                skip_next_cost = True
                if (ALLOCATION_ENTRIES.match(callee) and not function.startswith("operator new")
                        and not ALLOCATOR_INSIDE.match(function)) \
                        or (callee.startswith("operator new") and not function.startswith("operator new")):
                    allocation_sites[obj, function_file, function] += int(value.split()[0])
                target = (callee_obj or obj, callee)
                callee_obj = None
                if allocates_for_caller(*target):
                    calls_into.setdefault(target, Counter())[obj, function_file, function] += int(value.split()[0])
            elif line.startswith(("summary:", "totals:")):
                total = int(line.split()[1])
        if total is None:
            raise ValueError("not a complete callgrind output (no summary line)")
        cls._count_for_callers(allocation_sites, calls_into)
        return cls(total, self_cost, allocation_sites)

    @staticmethod
    def _count_for_callers(allocation_sites: Counter, calls_into: dict[str, Counter]) -> None:
        """Moves the blocks of each function that allocates for its callers to its callers, in
        proportion to their calls; a stub called by strdup takes two rounds."""
        for _ in range(3):
            for site in [site for site in allocation_sites if (site[0], site[2]) in calls_into]:
                callers = calls_into[site[0], site[2]]
                count, calls = allocation_sites.pop(site), sum(callers.values())
                for caller, n in callers.items():
                    allocation_sites[caller] += count * n / calls

    @staticmethod
    def _name(table: dict[str, str], value: str) -> str:
        """Callgrind names a thing once as "(id) name" and later by "(id)" alone."""
        match = re.match(r"\((\d+)\)\s?(.*)", value)
        if not match:
            return value
        if match.group(2):
            table[match.group(1)] = match.group(2)
        return table.get(match.group(1), "???")

    def objects(self) -> set[str]:
        return {obj for obj, _, _ in self.self_cost}

    def by_component(self) -> Counter:
        return self._grouped(self.self_cost)

    def allocations_by_component(self) -> Counter:
        return self._grouped(self.allocation_sites)

    @staticmethod
    def _grouped(counts: Counter) -> Counter:
        grouped: Counter = Counter()
        for (obj, file, function), count in counts.items():
            grouped[classify(obj, file, function)] += count
        return grouped


def per_call(low: Counter, high: Counter, calls: tuple[int, int]) -> dict[str, float]:
    """(high − low) ÷ (calls difference) for every key of either run, the zeros left out."""
    span = calls[1] - calls[0]
    rows = {key: (high.get(key, 0) - low.get(key, 0)) / span for key in set(low) | set(high)}
    return {key: value for key, value in rows.items() if value}


# ---- strace's summary

def parse_strace_summary(text: str) -> Counter:
    """Calls by system call from `strace -c`: rows of % time, seconds, usecs/call, calls, [errors,]
    name."""
    counts: Counter = Counter()
    for line in text.splitlines():
        fields = line.split()
        if len(fields) in (5, 6) and fields[-1] != "total" and fields[3].isdigit():
            try:
                float(fields[0])
            except ValueError:
                continue
            counts[fields[-1]] += int(fields[3])
    return counts


# ---- running

SETTINGS = {
    # calls, streams: the two counts of each differential (complete, stream scenarios); cases: the
    # per-call scenarios profiled; concurrency, batches: the thread-CPU run of the concurrent
    # streams; strace_concurrency, strace_batches: its strace differential; timeout: per process (s)
    "full": dict(calls=(20, 220), streams=(5, 25),
                 cases=["http1/complete", "http1/stream", "https_h2/complete", "https_h2/stream"],
                 concurrency=1000, batches=3, strace_concurrency=1000, strace_batches=(1, 3), timeout=600),
    # The smoke run proves the stage's code paths with one tiny differential of each kind.
    "smoke": dict(calls=(2, 6), streams=(1, 2), cases=["http1/complete"],
                  concurrency=20, batches=1, strace_concurrency=20, strace_batches=(1, 2), timeout=120),
}


def real_interpreter() -> str | None:
    """The interpreter's own executable. sys.executable may be a launcher script (pyenv's shims are
    bash scripts), and valgrind given one would profile bash."""
    for candidate in (sys.executable, getattr(sys, "_base_executable", "")):
        path = os.path.realpath(candidate) if candidate else ""
        if path and is_elf(path):
            return path
    return None


def is_elf(path: str) -> bool:
    try:
        with open(path, "rb") as file:
            return file.read(4) == b"\x7fELF"
    except OSError:
        return False


class StageFailed(Exception):
    pass


class Profiler:
    """Runs the stage for the suite, whose environment, floor, certificate, server core, failure notes
    and saving it uses; its figures go to `results`, which the suite keeps in raw.json."""

    def __init__(self, suite, mode: str, bases: dict[str, str], log):
        self.suite = suite
        self.settings = SETTINGS[mode]
        self.bases = bases  # transport → base URL
        self.log = log
        self.interpreter = real_interpreter()
        self.scratch = Path(suite.args.rundir)
        self.outputs = itertools.count()
        s = self.settings
        self.results: dict = {"calls": s["calls"], "streams": s["streams"], "interpreter": self.interpreter,
                              "strace_pinned_to": suite.args.server_cpu, "component_labels": COMPONENTS,
                              "per_call": {}}

    def run(self) -> None:
        missing = [tool for tool in ("valgrind", "strace") if shutil.which(tool) is None]
        if self.interpreter is None:
            missing.append(f"an interpreter executable behind {sys.executable}")
        if missing:
            self.results["status"] = "failed"
            self.results["reason"] = f"{' and '.join(missing)} not found"
            self.suite.note("profile", self.results)
            return
        for case in self.settings["cases"]:
            transport, scenario = case.split("/")
            counts = tuple(self.settings["calls" if scenario == "complete" else "streams"])
            for client in ("floor", "vantor"):
                self.log(f"profile {case} {client}: callgrind and strace at {counts[0]} and {counts[1]} calls")
                try:
                    row = {"status": "ok", "counts": list(counts),
                           **self.per_call_profile(client, transport, scenario, counts)}
                except StageFailed as failure:
                    row = self.suite.note(f"profile/{case}/{client}", {"status": "failed", "reason": str(failure)})
                self.results["per_call"].setdefault(case, {})[client] = row
                self.suite.save()
        try:
            self.results["concurrent"] = {"status": "ok", **self.concurrent_profile()}
        except StageFailed as failure:
            self.results["concurrent"] = self.suite.note("profile/concurrent",
                                                         {"status": "failed", "reason": str(failure)})
        self.suite.save()

    def per_call_profile(self, client: str, transport: str, scenario: str, counts: tuple[int, int]) -> dict:
        commands = [self.per_call_command(client, transport, scenario, n) for n in counts]
        with ThreadPoolExecutor(2) as pool:  # instruction counts do not mind running side by side
            low, high = pool.map(lambda command: self.callgrind(command, python=client != "floor"), commands)
        # strace on nginx's core, as the overhead figures run: how often a client finds its reply
        # not there yet, and waits once more, depends on where it runs.
        pin = ["taskset", "-c", str(self.suite.args.server_cpu)]
        low_calls, high_calls = (self.strace(pin + command) for command in commands)
        return {
            "instructions": {"total": (high.total - low.total) / (counts[1] - counts[0]),
                             "components": per_call(low.by_component(), high.by_component(), counts)},
            "allocations": (high.allocations - low.allocations) / (counts[1] - counts[0]),
            "allocation_components": per_call(low.allocations_by_component(), high.allocations_by_component(),
                                              counts),
            "syscalls": per_call(low_calls, high_calls, counts),
        }

    def per_call_command(self, client: str, transport: str, scenario: str, calls: int) -> list[str]:
        common = ["--scenario", scenario, "--fixed-calls", str(calls),
                  "--url", self.bases[transport] + ("/v1" if scenario == "complete" else "/stream/v1")]
        if transport == "https_h2":
            common += ["--http2", "--cafile", self.suite.cafile]
        if client == "floor":
            return [self.suite.args.floor, *common]
        return [self.interpreter, str(HERE / "harness.py"), "--client", client, *common]

    def callgrind(self, command: list[str], python: bool) -> CallgrindProfile:
        out = self.scratch / f"profile-{next(self.outputs)}.callgrind"
        try:
            # One hash seed for both runs of a pair: with a random one, each process's dictionaries
            # collide differently, and the difference of two runs moves by thousands of instructions.
            self.execute(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *command],
                         env={**self.suite.env, "PYTHONHASHSEED": "0"})
            profile = CallgrindProfile.parse(out.read_text(errors="replace"))
        except (OSError, ValueError) as error:
            raise StageFailed(f"callgrind gave no profile: {error}") from None
        finally:
            out.unlink(missing_ok=True)
        if python and not any(os.path.basename(o).startswith(("libpython", "python")) for o in profile.objects()):
            raise StageFailed(f"valgrind did not profile the interpreter {command[0]}")
        return profile

    def strace(self, command: list[str]) -> Counter:
        out = self.scratch / f"profile-{next(self.outputs)}.strace"
        try:
            self.execute(["strace", "-f", "-c", "-o", str(out), *command])
            return parse_strace_summary(out.read_text())
        finally:
            out.unlink(missing_ok=True)

    def execute(self, command: list[str], env: dict | None = None) -> dict:
        """Runs one measured process (in the suite's environment unless `env` is given); its last
        line of output is its JSON result, which must be ok."""
        tool = os.path.basename(command[0])
        try:
            done = subprocess.run(command, env=env or self.suite.env, capture_output=True, text=True,
                                  timeout=self.settings["timeout"])
        except subprocess.TimeoutExpired:
            raise StageFailed(f"{tool} timed out after {self.settings['timeout']} s") from None
        try:
            result = json.loads((done.stdout.strip().splitlines() or [""])[-1])
        except ValueError:
            result = {"status": "failed", "reason": "no JSON result"}
        if done.returncode != 0 or result.get("status", "ok") != "ok":
            # The client's own last words, not valgrind's closing summary (its lines start with ==pid==).
            lines = [line for line in done.stderr.strip().splitlines() if not line.startswith("==")]
            raise StageFailed(f"{tool} failed: {(lines or [result.get('reason', 'no output')])[-1][:300]}")
        return result

    # ---- the concurrent streams: CPU by thread, system calls per stream

    def concurrent_profile(self) -> dict:
        s = self.settings
        self.log(f"profile concurrent: {s['concurrency']} streams x {s['batches']} batches, CPU by thread")
        timed = self.execute(self.concurrent_command(s["concurrency"], s["batches"], thread_cpu=True))
        batches = len(timed["batch_seconds"])
        threads = [{**row, "cpu_seconds_per_batch": row["cpu_seconds"] / batches} for row in timed["thread_cpu"]]
        concurrency, (low, high) = s["strace_concurrency"], s["strace_batches"]
        self.log(f"profile concurrent: strace of {low} and {high} batches of {concurrency} streams")
        low_calls, high_calls = (self.strace(self.concurrent_command(concurrency, n)) for n in (low, high))
        return {
            "concurrency": s["concurrency"],
            "batches": batches,
            "seconds_per_batch": sum(timed["batch_seconds"]) / batches,
            "threads": threads,
            "strace_concurrency": concurrency,
            "strace_batches": [low, high],
            "syscalls_per_stream": per_call(low_calls, high_calls, (low * concurrency, high * concurrency)),
        }

    def concurrent_command(self, concurrency: int, batches: int, thread_cpu: bool = False) -> list[str]:
        return [self.interpreter, str(HERE / "harness.py"), "--client", "vantor", "--scenario", "concurrent",
                "--url", self.bases["http1"] + "/stream/v1", "--concurrency", str(concurrency),
                "--batches", str(batches), "--time-budget", "1e9"] + (["--thread-cpu"] if thread_cpu else [])
