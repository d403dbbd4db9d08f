"""Runs the whole suite against an nginx that is already serving the canned replies, and writes
every figure, with the machine it ran on, to one JSON file for bench/report.py.

Run by bench/run inside the private network namespace; not meant to be started by hand.
Each measurement runs in a process of its own, so no client pays for another's imports or threads.
"""

from __future__ import annotations

import argparse
import http.client
import importlib.metadata
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import time
from collections import Counter
from pathlib import Path

import heap_owners
import profiling

HERE = Path(__file__).resolve().parent
HTTP_BASE = "http://127.0.0.1:18080"
HTTPS_BASE = "https://127.0.0.1:18443"

# The clients of each kind of measurement, the floor first; the smoke run keeps to what the test
# command has (the standard library, the built module, nginx and a compiler).
PER_CALL_CLIENTS = {
    "full": ["floor", "stdlib", "httpx", "openai", "litellm", "vantor"],
    "smoke": ["floor", "stdlib", "vantor"],
}
CONCURRENT_CLIENTS = {"full": ["aiohttp", "openai", "litellm", "vantor"], "smoke": ["vantor"]}
MANY_CLIENTS = {"full": ["aiohttp", "vantor"], "smoke": ["vantor"]}
# The peers of the 10,000 streams, measured at the large count only (vantor at both counts).
MANY_STREAMS_PEERS = {"full": ["aiohttp"], "smoke": []}
SOAK_CLIENTS = {"full": ["vantor"], "smoke": ["vantor"]}
# The clients and modules that are measured beside vantor, not parts of the suite.
PEERS = {"stdlib", "httpx", "openai", "litellm", "aiohttp"}

SETTINGS = {
    # per-call: warm-up and repeat lengths (s), repeats per process, rounds of processes;
    # concurrent: streams at once, batches per process, seconds after which no batch starts, processes;
    # many: non-streamed calls at once, processes, and the smaller count whose rate it must keep;
    # many_streams: streams at once, the smaller count whose rate it must keep, rounds of processes,
    # batches per process (within batch_budget), and the counts of the heap profile by owner with
    # the small run subtracted from each (none in the smoke run, which must not need heaptrack);
    # soak: bursts given to one client, calls per burst;
    # imports: fresh interpreters per module; timeouts: the longest one process of a kind may take (s)
    "full": dict(warmup=0.5, repeat=0.3, repeats=3, rounds=3, concurrency=1000, batches=3, batch_budget=25,
                 processes=3, many=10_000, many_processes=3, many_baseline=1000, many_streams=10_000,
                 many_streams_baseline=1000, many_streams_processes=3, many_streams_batches=3,
                 heap_counts=[1000, 10_000], heap_base=10, soak_bursts=22, soak_calls=4000, imports=25,
                 per_call_timeout=120, concurrent_timeout=600, many_streams_timeout=300, cold_burst=50),
    "smoke": dict(warmup=0.02, repeat=0.03, repeats=3, rounds=1, concurrency=20, batches=1, batch_budget=5,
                  processes=1, many=50, many_processes=1, many_baseline=10, many_streams=50,
                  many_streams_baseline=20, many_streams_processes=1, many_streams_batches=1, heap_counts=[],
                  heap_base=10, soak_bursts=3, soak_calls=20, imports=3, per_call_timeout=20,
                  concurrent_timeout=20, many_streams_timeout=20, cold_burst=50),
}


def log(message: str) -> None:
    print(f"[bench] {message}", file=sys.stderr, flush=True)


def median_and_spread(values: list[float]) -> dict:
    ordered = sorted(values)
    return {"median": statistics.median(ordered), "min": ordered[0], "max": ordered[-1], "n": len(ordered)}


def run_json(command: list[str], env: dict, timeout: float) -> dict:
    try:
        done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"status": "failed", "reason": f"timed out after {timeout:.0f} s"}
    # The process's own last words and result: a tool wrapping it (heaptrack) prints after them, its
    # closing summary on stderr as "heaptrack stats:" and tab-indented counts.
    if done.returncode != 0:
        own = [line for line in done.stderr.strip().splitlines() if not line.startswith(("heaptrack stats:", "\t"))]
        return {"status": "failed", "reason": (own or ["no output"])[-1][:300]}
    try:
        result = json.loads([line for line in done.stdout.splitlines() if line.startswith("{")][-1])
    except (ValueError, IndexError):
        return {"status": "failed", "reason": "no JSON result: " + done.stdout[-200:]}
    result.setdefault("status", "ok")
    return result


class Suite:
    def __init__(self, args):
        self.args = args
        self.settings = SETTINGS[args.mode]
        self.cafile = str(Path(args.rundir) / "cert.pem")
        self.env = dict(os.environ)
        self.env["PYTHONPATH"] = str(Path(args.build_dir).resolve() / "python")
        self.env["LITELLM_LOCAL_MODEL_COST_MAP"] = "True"
        self.env["LITELLM_TELEMETRY"] = "False"
        self.env["SSL_CERT_FILE"] = self.cafile  # for clients that take the trust store from the environment
        self.results: dict = {"mode": args.mode, "machine": machine_info(), "settings": self.settings,
                              "server_cpu": args.server_cpu}
        self.failures: list[str] = []
        self.peer_failures: list[str] = []
        self.hung: dict[tuple[str, str], str] = {}  # (kind, client) that timed out once: not tried again

    def save(self) -> None:
        out = Path(self.args.out)
        out.mkdir(parents=True, exist_ok=True)
        (out / "raw.json").write_text(json.dumps(self.results, indent=1) + "\n")

    def measure(self, kind: str, client: str, what: str, command: list[str], timeout: float) -> dict:
        """Runs one measuring process; a client that hangs once is not given the time again."""
        if (kind, client) in self.hung:
            result = {"status": "failed", "reason": f"not run: {self.hung[kind, client]}"}
        else:
            result = run_json(command, self.env, timeout=timeout)
            if result["status"] == "failed" and result["reason"].startswith("timed out"):
                self.hung[kind, client] = f"{what} {result['reason']}"
        return self.note(what, result)

    def note(self, what: str, result: dict) -> dict:
        if result["status"] == "failed":
            # A peer that fails (times out under 1,000 streams, say) is left out of its table; only a
            # failure of vantor's, the floor's or the suite's own fails the run.
            failures = self.peer_failures if what.rsplit("/", 1)[-1] in PEERS else self.failures
            failures.append(f"{what}: {result['reason']}")
            log(f"  FAILED {what}: {result['reason']}")
        elif result["status"] == "pending":
            log(f"  pending {what}: {result['reason']}")
            if self.args.mode == "smoke":  # the smoke run exists to prove vantor's rows still work
                self.failures.append(f"{what}: pending: {result['reason']}")
        return result

    # ---- per-call overhead, non-streamed and streamed, over HTTP/1.1 and HTTPS with HTTP/2

    def per_call(self) -> None:
        """Each case twice: with the client on nginx's core, where a call costs what its work costs,
        and with the client free to run on any core, where every hand-over between threads or
        processes also pays for waking a sleeping core. Clients take turns, round after round, so a
        drift of the machine spreads over all of them instead of landing on one."""
        s = self.settings
        table = self.results.setdefault("per_call", {})
        for placement, pin in (("one_core", ["taskset", "-c", self.args.server_cpu]), ("free", [])):
            for transport, base, https in (("http1", HTTP_BASE, False), ("https_h2", HTTPS_BASE, True)):
                for scenario, prefix in (("complete", "/v1"), ("stream", "/stream/v1")):
                    case = f"{placement}/{transport}/{scenario}"
                    rows = table.setdefault(case, {})
                    for round_number in range(s["rounds"]):
                        for client in PER_CALL_CLIENTS[self.args.mode]:
                            if rows.get(client, {}).get("status", "ok") != "ok":
                                continue
                            log(f"per-call {case} {client} (round {round_number + 1}/{s['rounds']})")
                            command = pin + self.per_call_command(client, scenario, base + prefix, https)
                            result = self.measure("per_call", client, f"{case}/{client}", command,
                                                  s["per_call_timeout"])
                            if result["status"] != "ok":
                                rows[client] = result
                                continue
                            row = rows.setdefault(client, {"status": "ok", "per_call_us": [], "calls_per_repeat": []})
                            row["per_call_us"] += result["per_call_us"]
                            row["calls_per_repeat"].append(result["calls_per_repeat"])
                            row["summary"] = median_and_spread(row["per_call_us"])
                            self.save()

    def per_call_command(self, client: str, scenario: str, url: str, https: bool) -> list[str]:
        s = self.settings
        common = ["--scenario", scenario, "--url", url, "--warmup-seconds", str(s["warmup"]),
                  "--repeat-seconds", str(s["repeat"]), "--repeats", str(s["repeats"])]
        if https:  # with the run's certificate, and HTTP/2 wherever the client can be asked for it
            common += ["--http2", "--cafile", self.cafile]
        if client == "floor":
            return [self.args.floor, *common]
        return [sys.executable, str(HERE / "harness.py"), "--client", client, *common]

    # ---- 1,000 concurrent streams: throughput and memory

    def concurrent(self) -> None:
        s = self.settings
        rows = self.results.setdefault("concurrent", {})
        for client in CONCURRENT_CLIENTS[self.args.mode]:
            runs = []
            for _ in range(s["processes"]):
                log(f"concurrent {s['concurrency']} streams {client}")
                command = [sys.executable, str(HERE / "harness.py"), "--client", client, "--scenario", "concurrent",
                           "--url", HTTP_BASE + "/stream/v1", "--concurrency", str(s["concurrency"]),
                           "--batches", str(s["batches"]), "--time-budget", str(s["batch_budget"])]
                result = self.measure("concurrent", client, f"concurrent/{client}", command,
                                      s["concurrent_timeout"])
                if result["status"] != "ok":
                    rows[client] = result
                    break
                runs.append(result)
            else:
                streams_per_s = [s["concurrency"] / t for run in runs for t in run["batch_seconds"]]
                rows[client] = {
                    "status": "ok",
                    "runs": runs,
                    "streams_per_s": median_and_spread(streams_per_s),
                    "rss_peak_mb": median_and_spread([run["rss_peak_kb"] / 1024 for run in runs]),
                    "rss_growth_mb": median_and_spread([(run["rss_peak_kb"] - run["rss_setup_kb"]) / 1024
                                                        for run in runs]),
                }
            self.save()

    # ---- 10,000 non-streamed calls at once: every one must succeed

    def many(self) -> None:
        s = self.settings
        rows = self.results.setdefault("many", {})
        for client in MANY_CLIENTS[self.args.mode]:
            runs = []
            for _ in range(s["many_processes"]):
                log(f"many: {s['many']} calls at once, {client}")
                command = [sys.executable, str(HERE / "harness.py"), "--client", client, "--scenario", "many",
                           "--url", HTTP_BASE + "/v1", "--concurrency", str(s["many"])]
                result = self.measure("many", client, f"many/{client}", command, s["concurrent_timeout"])
                if result["status"] != "ok":
                    rows[client] = result
                    break
                # A peer's failed calls are its figure in the table; only vantor's fail the suite.
                if (result["failed"] or result["wrong"]) and client == "vantor":
                    self.note(f"many/{client}", {"status": "failed", "reason": f"{result['failed']} failed, "
                              f"{result['wrong']} wrong answers; first: {result['first_failure']}"})
                runs.append(result)
            else:
                rows[client] = {
                    "status": "ok",
                    "runs": runs,
                    "calls_per_s": median_and_spread([s["many"] / run["seconds"] for run in runs]),
                    "rss_peak_mb": median_and_spread([run["rss_peak_kb"] / 1024 for run in runs]),
                    "failed": sum(run["failed"] + run["wrong"] for run in runs),
                }
            self.save()

    # ---- the rate of the smaller count of calls at once, which the large count must keep

    def many_baseline(self) -> None:
        s = self.settings
        rows = self.results.setdefault("many_baseline", {})
        runs = []
        for _ in range(s["many_processes"]):
            log(f"many: {s['many_baseline']} calls at once, vantor")
            command = [sys.executable, str(HERE / "harness.py"), "--client", "vantor", "--scenario", "many",
                       "--url", HTTP_BASE + "/v1", "--concurrency", str(s["many_baseline"])]
            result = self.measure("many", "vantor", "many_baseline/vantor", command, s["concurrent_timeout"])
            if result["status"] != "ok":
                rows["vantor"] = result
                break
            runs.append(result)
        else:
            rows["vantor"] = {"status": "ok", "runs": runs,
                              "calls_per_s": median_and_spread([s["many_baseline"] / r["seconds"] for r in runs]),
                              "failed": sum(r["failed"] + r["wrong"] for r in runs)}
        self.save()

    # ---- a cold burst to an HTTP/2 host: the connections it opens

    def cold_burst(self) -> None:
        """A new client's first calls, all started at once over HTTPS with HTTP/2, and the TCP
        connections nginx accepted meanwhile: one connection can carry them all."""
        s = self.settings
        log(f"cold burst: {s['cold_burst']} calls at once over HTTP/2, vantor")
        command = [sys.executable, str(HERE / "harness.py"), "--client", "vantor", "--scenario", "burst",
                   "--url", HTTPS_BASE + "/v1", "--http2", "--cafile", self.cafile,
                   "--concurrency", str(s["cold_burst"])]
        try:
            before = accepted_connections()
            result = self.measure("cold_burst", "vantor", "cold_burst/vantor", command, s["concurrent_timeout"])
            if result["status"] == "ok":
                # The reading after is a connection of its own, counted in the figure it reads.
                result["connections"] = accepted_connections() - before - 1
        except (OSError, http.client.HTTPException, ValueError) as error:
            result = self.note("cold_burst/vantor", {"status": "failed", "reason": f"nginx's counters: {error}"})
        if result["status"] == "ok" and (result["failed"] or result["wrong"]):
            self.note("cold_burst/vantor", {"status": "failed", "reason": f"{result['failed']} failed, "
                      f"{result['wrong']} wrong answers; first: {result['first_failure']}"})
        self.results["cold_burst"] = {"vantor": result}
        self.save()

    # ---- 10,000 concurrent streams: the rate of 1,000 kept, and the memory of each stream

    def many_streams(self) -> None:
        """vantor at the small and the large count, then the peers at the large one, round after
        round, so a drift of the machine lands on every row alike."""
        s = self.settings
        small, large = s["many_streams_baseline"], s["many_streams"]
        cases = [("vantor", small), ("vantor", large)]
        cases += [(peer, large) for peer in MANY_STREAMS_PEERS[self.args.mode]]
        rows = self.results.setdefault("many_streams", {})
        runs: dict[str, list[dict]] = {f"{client}/{count}": [] for client, count in cases}
        for round_number in range(s["many_streams_processes"]):
            for client, count in cases:
                key = f"{client}/{count}"
                if rows.get(key, {}).get("status", "ok") != "ok":
                    continue
                log(f"many streams: {count} at once, {client} "
                    f"(round {round_number + 1}/{s['many_streams_processes']})")
                result = self.measure(f"many_streams/{count}", client, f"many_streams/{count}/{client}",
                                      self.many_streams_command(client, count, s["many_streams_batches"]),
                                      s["many_streams_timeout"])
                if result["status"] != "ok":
                    rows[key] = result
                    continue
                runs[key].append(result)
                rows[key] = many_streams_row(count, runs[key])
                self.save()

    def many_streams_command(self, client: str, count: int, batches: int, python: str = sys.executable) -> list[str]:
        return [python, str(HERE / "harness.py"), "--client", client, "--scenario", "concurrent",
                "--url", HTTP_BASE + "/stream/v1", "--concurrency", str(count), "--batches", str(batches),
                "--time-budget", str(self.settings["batch_budget"]), "--thread-cpu"]

    # ---- whose memory a vantor process holds at its peak with many streams, by heaptrack

    def many_streams_owners(self) -> None:
        """One more vantor process of one batch at each count, and one of a few streams whose heap
        (the interpreter, the imports, the client) is taken from theirs, so what is left is the
        streams'; beside it, the RSS growth per stream of the same process."""
        s = self.settings
        if not s["heap_counts"]:
            return
        base = s["heap_base"]
        try:
            interpreter = heap_profiler_interpreter()
            profiled = {count: self.heap_by_owner(count, interpreter) for count in [base, *s["heap_counts"]]}
        except profiling.StageFailed as failure:
            self.results["many_streams_owners"] = self.note("many_streams_owners",
                                                            {"status": "failed", "reason": str(failure)})
            self.save()
            return
        heaps = {count: heap for count, (heap, _) in profiled.items()}
        rss_growth = {count: (result["rss_peak_kb"] - result["rss_setup_kb"]) * 1024 / count
                      for count, (_, result) in profiled.items()}
        self.results["many_streams_owners"] = {
            "status": "ok",
            "base": base,
            "bytes_at_peak": {str(count): dict(heap) for count, heap in heaps.items()},
            "per_stream": {str(count): {owner: (heaps[count][owner] - heaps[base][owner]) / (count - base)
                                        for owner in heaps[count].keys() | heaps[base].keys()}
                           for count in s["heap_counts"]},
            "rss_growth_per_stream": {str(count): rss_growth[count] for count in s["heap_counts"]},
            "vantor_owners": sorted(heap_owners.VANTOR_OWNERS),
        }
        self.save()

    def heap_by_owner(self, count: int, interpreter: str) -> tuple[Counter, dict]:
        """A vantor process of one batch of `count` streams under heaptrack: the bytes each owner held
        at the heap's peak, and the process's own result. PYTHONMALLOC=malloc sends Python's objects
        through malloc, where heaptrack sees them."""
        log(f"many streams: heap by owner at {count} streams (heaptrack)")
        scratch = Path(self.args.rundir)
        data = scratch / f"heap-{count}"
        command = ["env", "PYTHONMALLOC=malloc", "heaptrack", "-o", str(data),
                   *self.many_streams_command("vantor", count, 1, python=interpreter)]
        result = run_json(command, self.env, self.settings["many_streams_timeout"])
        written = sorted(scratch.glob(data.name + ".*"))  # heaptrack adds its compression's suffix
        try:
            if result["status"] != "ok":
                raise profiling.StageFailed(f"{count} streams under heaptrack: {result['reason']}")
            if not written:
                raise profiling.StageFailed(f"heaptrack wrote no data file for {count} streams")
            return heap_owners.peak_by_owner(written[0], scratch, self.settings["many_streams_timeout"]), result
        except subprocess.SubprocessError as error:
            raise profiling.StageFailed(f"heaptrack_print failed: {error}") from None
        finally:
            for path in written:
                path.unlink()

    # ---- repeated bursts on one client: memory and kept connections must level off

    def soak(self) -> None:
        s = self.settings
        rows = self.results.setdefault("soak", {})
        for client in SOAK_CLIENTS[self.args.mode]:
            log(f"soak: {s['soak_bursts']} bursts of {s['soak_calls']} calls, {client}")
            command = [sys.executable, str(HERE / "harness.py"), "--client", client, "--scenario", "soak",
                       "--url", HTTP_BASE + "/v1", "--concurrency", str(s["soak_calls"]),
                       "--batches", str(s["soak_bursts"])]
            result = self.measure("soak", client, f"soak/{client}", command, s["concurrent_timeout"])
            if result["status"] == "ok":
                failed = sum(b["failed"] + b["wrong"] for b in result["bursts"])
                if failed:
                    self.note(f"soak/{client}", {"status": "failed", "reason": f"{failed} failed or wrong; "
                              f"first: {result['first_failure']}"})
                rss = [b["rss_kb"] for b in result["bursts"]]
                result["failed"] = failed
                result["growth_after_second"] = (rss[-1] - rss[1]) / rss[1] if len(rss) > 1 else None
            rows[client] = result
            self.save()

    # ---- import time, each in a fresh interpreter, the two modules interleaved

    def imports(self) -> None:
        modules = ["vantor", "httpx"] if self.args.mode == "full" else ["vantor"]
        samples: dict[str, list[float]] = {m: [] for m in modules}
        status: dict[str, dict] = {}
        log(f"import time of {', '.join(modules)}")
        for _ in range(self.settings["imports"]):
            for module in modules:
                if module in status:
                    continue
                code = (f"import time; t = time.perf_counter(); import {module}; "
                        f"print(round((time.perf_counter() - t) * 1000, 4))")
                done = subprocess.run([sys.executable, "-c", code], env=self.env, capture_output=True, text=True)
                if done.returncode != 0:
                    status[module] = self.note(f"import/{module}", {"status": "failed",
                                                                    "reason": done.stderr.strip()[-300:]})
                    continue
                samples[module].append(float(done.stdout))
        self.results["imports"] = {
            m: status.get(m) or {"status": "ok", "ms": samples[m], "summary": median_and_spread(samples[m])}
            for m in modules}
        self.save()

    # ---- where the time of a call goes: instructions by component, system calls, CPU by thread

    def profile(self) -> None:
        profiler = profiling.Profiler(self, self.args.mode, {"http1": HTTP_BASE, "https_h2": HTTPS_BASE}, log)
        self.results["profile"] = profiler.results
        profiler.run()

    # ---- the C++ Google Benchmarks of the build (stream framing, JSON, HTTP engine, catalog)

    def cpp(self) -> None:
        bench_dir = Path(self.args.build_dir) / "bench"
        executables = sorted(p for p in bench_dir.glob("*") if p.is_file() and os.access(p, os.X_OK)
                             and p.suffix == "")
        table = self.results.setdefault("cpp", {})
        for exe in executables:
            log(f"C++ {exe.name}")
            out_file = Path(self.args.rundir) / f"{exe.name}.json"
            command = [str(exe), "--benchmark_repetitions=5", "--benchmark_min_time=0.1",
                       "--benchmark_report_aggregates_only=true", f"--benchmark_out={out_file}",
                       "--benchmark_out_format=json"]
            try:
                done = subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=600)
                failure = None if done.returncode == 0 and out_file.exists() else done.stderr.strip()[-300:]
            except subprocess.TimeoutExpired:
                failure = "timed out after 600 s"
            if failure is not None:
                table[exe.name] = self.note(f"cpp/{exe.name}", {"status": "failed", "reason": failure})
                self.save()
                continue
            table[exe.name] = {"status": "ok", "benchmarks": cpp_rows(json.loads(out_file.read_text()))}
            self.save()


def accepted_connections() -> int:
    """The TCP connections nginx has accepted since it started, its own reading's included: its
    stub_status page on a location that only the suite reads, over a connection of its own."""
    host, port = HTTP_BASE.removeprefix("http://").split(":")
    connection = http.client.HTTPConnection(host, int(port), timeout=10)
    try:
        connection.request("GET", "/bench/connections")
        page = connection.getresponse().read().decode()
    finally:
        connection.close()
    # "Active connections: 1 \nserver accepts handled requests\n 12 12 30 \nReading: ..."
    counts = re.search(r"server accepts handled requests\s+(\d+)\s", page)
    if counts is None:
        raise ValueError(f"nginx's stub_status page did not read: {page[:200]!r}")
    return int(counts.group(1))


def heap_profiler_interpreter() -> str:
    """The interpreter's own executable, for heaptrack to run (given pyenv's shim, a bash script, it
    would trace bash), once heaptrack's tools are known to be there."""
    interpreter = profiling.real_interpreter()
    missing = [tool for tool in ("heaptrack", "heaptrack_print") if shutil.which(tool) is None]
    if interpreter is None:
        missing.append(f"an interpreter executable behind {sys.executable}")
    if missing:
        raise profiling.StageFailed(f"{' and '.join(missing)} not found")
    return interpreter


def many_streams_row(count: int, runs: list[dict]) -> dict:
    """One row of the many-streams table from its processes: the rate of every batch, the peak RSS
    and its growth per stream of each process, and the CPU each kind of thread spent per 1,000
    streams (the event loop's thread runs the Python side, the others are the engine's)."""
    def cpu_per_1000(run: dict, threads) -> float:
        streams = count * len(run["batch_seconds"])
        return sum(t["cpu_seconds"] for t in run["thread_cpu"] if threads(t)) * 1000 / streams

    groups = {"event_loop": lambda t: t["event_loop"], "engine": lambda t: not t["event_loop"], "all": lambda t: True}
    return {
        "status": "ok",
        "runs": runs,
        "streams_per_s": median_and_spread([count / t for run in runs for t in run["batch_seconds"]]),
        "rss_peak_mb": median_and_spread([run["rss_peak_kb"] / 1024 for run in runs]),
        "per_stream_kb": median_and_spread([(run["rss_peak_kb"] - run["rss_setup_kb"]) / count for run in runs]),
        "cpu_per_1000_streams": {group: median_and_spread([cpu_per_1000(run, threads) for run in runs])
                                 for group, threads in groups.items()},
    }


def cpp_rows(report: dict) -> list[dict]:
    """Google Benchmark's aggregates folded into one row per benchmark: median with its spread (cv)."""
    rows: dict[str, dict] = {}
    for entry in report.get("benchmarks", []):
        if entry.get("run_type") != "aggregate":
            continue
        row = rows.setdefault(entry["run_name"], {"name": entry["run_name"], "time_unit": entry["time_unit"]})
        kind = entry["aggregate_name"]
        if kind in ("median", "cv", "stddev", "mean"):
            row[f"real_time_{kind}"] = entry["real_time"]
            for counter in ("bytes_per_second", "items_per_second"):
                if counter in entry:
                    row[f"{counter}_{kind}"] = entry[counter]
    return list(rows.values())


def machine_info() -> dict:
    cpu = "unknown"
    try:
        match = re.search(r"^model name\s*:\s*(.+)$", Path("/proc/cpuinfo").read_text(), re.M)
        cpu = match.group(1) if match else cpu
    except OSError:
        pass
    versions = {}
    for package in ("httpx", "openai", "litellm", "aiohttp", "h2"):
        try:
            versions[package] = importlib.metadata.version(package)
        except importlib.metadata.PackageNotFoundError:
            pass
    try:
        nginx = subprocess.run(["nginx", "-v"], capture_output=True, text=True).stderr.strip()
    except OSError:
        nginx = "unknown"
    return {
        "cores": os.cpu_count(),
        "cpu": cpu,
        "kernel": platform.release(),
        "python": platform.python_version(),
        "nginx": nginx,
        "curl": subprocess.run(["curl", "--version"], capture_output=True, text=True).stdout.split("\n")[0],
        "packages": versions,
        "date": time.strftime("%Y-%m-%d %H:%M %Z"),
        "load_at_start": round(os.getloadavg()[0], 1),
    }


# The sections of the suite in the order they run, each with the Suite methods it runs; a run may
# ask for some of them (bench/run --only), and the report covers what ran.
SECTIONS = {
    "per_call": ["per_call"],
    "concurrent": ["concurrent"],
    "many": ["many", "many_baseline"],
    "cold_burst": ["cold_burst"],
    "many_streams": ["many_streams", "many_streams_owners"],
    "soak": ["soak"],
    "imports": ["imports"],
    "profile": ["profile"],
    "cpp": ["cpp"],
}


def sections(text: str) -> list[str]:
    names = [name.strip() for name in text.split(",") if name.strip()]
    unknown = [name for name in names if name not in SECTIONS]
    if unknown or not names:
        raise argparse.ArgumentTypeError(f"unknown section(s) {', '.join(unknown) or '(none given)'}; "
                                         f"the sections are {', '.join(SECTIONS)}")
    return [name for name in SECTIONS if name in names]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--mode", choices=["full", "smoke"], default="full")
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--floor", required=True, help="the curl_floor executable")
    parser.add_argument("--rundir", required=True, help="nginx's run directory (holds cert.pem)")
    parser.add_argument("--server-cpu", required=True, help="the core nginx is pinned to")
    parser.add_argument("--out", required=True, help="directory for raw.json")
    parser.add_argument("--only", type=sections,
                        help=f"comma-separated sections to run, of {', '.join(SECTIONS)} (default: all)")
    args = parser.parse_args()
    suite = Suite(args)
    if args.only:
        suite.results["only"] = args.only
    started = time.perf_counter()
    for section in SECTIONS:
        if args.only and section not in args.only:
            continue
        if section == "cpp" and args.mode != "full":  # the smoke build has no benchmark executables
            continue
        for step in SECTIONS[section]:
            getattr(suite, step)()
    suite.results["seconds"] = round(time.perf_counter() - started, 1)
    suite.results["machine"]["load_at_end"] = round(os.getloadavg()[0], 1)
    suite.results["failures"] = suite.failures
    suite.results["peer_failures"] = suite.peer_failures
    suite.save()
    for failure in suite.failures:
        log(f"FAILED {failure}")
    return 1 if suite.failures else 0


if __name__ == "__main__":
    sys.exit(main())
