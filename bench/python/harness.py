"""Runs one client through one scenario against the canned server and prints its figures as JSON.

    python harness.py --client NAME --scenario complete|stream|concurrent|many|burst|soak --url BASE [options]

The client is the module client_NAME.py beside this file. It offers `make_sync(target)` (an object
with `complete()` and `stream()`, each returning the answer text) and/or `make_async(target)` (an
object with `async stream()`, `async complete()` and `async aclose()`). Every answer is checked
against the canned reply, so no client is timed while it fails or skips work.

Per-call scenarios warm up, size a repeat to last about --repeat-seconds, then time --repeats repeats
and report the mean time of a call in each; with --fixed-calls N they make a fixed warm-up of
FIXED_WARMUP_CALLS calls and one repeat of exactly N, so that two runs differ only in N (for the
profiling stage, which subtracts one run's counts from the other's). The concurrent scenario runs
up to --batches batches of --concurrency simultaneous streams (no new batch once --time-budget
seconds have passed) and reports each batch's wall time and the process's memory; with --thread-cpu
also the CPU time each thread spent during the timed batches. The many scenario starts --concurrency
non-streamed calls at once (the async driver's `complete()`), once, and reports how many failed
instead of stopping at the first failure; the burst scenario does the same on a client that has
made no call yet, so the calls find no connection open. The soak scenario gives one client
--batches such bursts and reports the RSS and open descriptors after each.
"""

from __future__ import annotations

import argparse
import asyncio
import importlib
import json
import os
import resource
import sys
import time
from pathlib import Path

from workload import Pending, Target, check, expected_answers

FIXED_WARMUP_CALLS = 3  # the same count as the floor's


def current_rss_kb() -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def time_calls(call, expected: str, what: str, args) -> dict:
    if args.fixed_calls:
        return time_fixed_calls(call, expected, what, args.fixed_calls)
    check(call(), expected, what)
    warmup_calls = 0
    start = time.perf_counter()
    while True:
        check(call(), expected, what)
        warmup_calls += 1
        if time.perf_counter() - start >= args.warmup_seconds:
            break
    estimate = (time.perf_counter() - start) / warmup_calls
    calls = max(3, min(200_000, int(args.repeat_seconds / estimate)))
    per_call_us = []
    for _ in range(args.repeats):
        start = time.perf_counter()
        for _ in range(calls):
            call()
        per_call_us.append((time.perf_counter() - start) * 1e6 / calls)
    check(call(), expected, what)  # still answering correctly after the timed calls
    return {"calls_per_repeat": calls, "per_call_us": per_call_us}


def time_fixed_calls(call, expected: str, what: str, calls: int) -> dict:
    for _ in range(FIXED_WARMUP_CALLS):
        check(call(), expected, what)
    start = time.perf_counter()
    for _ in range(calls):
        call()
    per_call_us = (time.perf_counter() - start) * 1e6 / calls
    check(call(), expected, what)
    return {"calls_per_repeat": calls, "per_call_us": [per_call_us]}


def thread_cpu_seconds() -> dict[int, tuple[str, float]]:
    """Each live thread of this process: its name and the CPU time (user + system) it has used."""
    ticks_per_second = os.sysconf("SC_CLK_TCK")
    threads = {}
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            with open(f"/proc/self/task/{task}/comm") as comm:
                name = comm.read().strip()
        except OSError:
            continue  # ended meanwhile
        # After the name: state is field 3 of stat(5), utime and stime fields 14 and 15.
        threads[int(task)] = (name, (int(fields[11]) + int(fields[12])) / ticks_per_second)
    return threads


def thread_cpu_used(before: dict[int, tuple[str, float]], after: dict[int, tuple[str, float]]) -> list[dict]:
    """CPU seconds of each thread between two snapshots; the main thread (the event loop's) first."""
    main = os.getpid()
    rows = [{"tid": tid, "name": name, "event_loop": tid == main,
             "cpu_seconds": seconds - before.get(tid, (name, 0.0))[1]}
            for tid, (name, seconds) in after.items()]
    return sorted(rows, key=lambda row: (not row["event_loop"], -row["cpu_seconds"]))


async def time_concurrent(module, target: Target, expected: str, args) -> dict:
    rss_before_setup = current_rss_kb()
    client = module.make_async(target)
    try:
        rss_setup = current_rss_kb()
        # A small warm-up batch: imports finished, first connections made, lazy tables built.
        for answer in await asyncio.gather(*(client.stream() for _ in range(min(10, args.concurrency)))):
            check(answer, expected, "stream")
        batch_seconds = []
        threads_before = thread_cpu_seconds()
        budget_start = time.perf_counter()
        for _ in range(args.batches):
            if batch_seconds and time.perf_counter() - budget_start > args.time_budget:
                break  # a slow client gives fewer samples rather than an endless run
            start = time.perf_counter()
            answers = await asyncio.gather(*(client.stream() for _ in range(args.concurrency)))
            batch_seconds.append(time.perf_counter() - start)
            for answer in answers:
                check(answer, expected, "stream")
        threads_after = thread_cpu_seconds()
    finally:
        await client.aclose()
    result = {
        "concurrency": args.concurrency,
        "batch_seconds": batch_seconds,
        "rss_before_setup_kb": rss_before_setup,
        "rss_setup_kb": rss_setup,
        "rss_peak_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss,
    }
    if args.thread_cpu:
        result["thread_cpu"] = thread_cpu_used(threads_before, threads_after)
    return result


async def time_many(module, target: Target, expected: str, args, warm_up: bool = True) -> dict:
    """--concurrency calls started at once on a new client, after one warm-up call, or, for the burst
    scenario, with none: the burst then finds no connection open."""
    client = module.make_async(target)
    try:
        if warm_up:
            check(await client.complete(), expected, "complete")
        start = time.perf_counter()
        answers = await asyncio.gather(*(client.complete() for _ in range(args.concurrency)), return_exceptions=True)
        seconds = time.perf_counter() - start
    finally:
        await client.aclose()
    failures = [answer for answer in answers if isinstance(answer, BaseException)]
    wrong = sum(1 for answer in answers if not isinstance(answer, BaseException) and answer != expected)
    return {
        "concurrency": args.concurrency,
        "seconds": seconds,
        "failed": len(failures),
        "wrong": wrong,
        "first_failure": repr(failures[0])[:300] if failures else None,
        "rss_peak_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss,
    }


def open_fds() -> int:
    return len(os.listdir("/proc/self/fd"))


async def time_soak(module, target: Target, expected: str, args) -> dict:
    """--batches bursts of --concurrency non-streamed calls on one client, as a long-lived service
    sees them: the process's RSS and open descriptors (its idle connections) after each burst."""
    client = module.make_async(target)
    bursts = []
    first_failure = None
    try:
        check(await client.complete(), expected, "complete")
        rss_setup = current_rss_kb()
        for _ in range(args.batches):
            start = time.perf_counter()
            answers = await asyncio.gather(*(client.complete() for _ in range(args.concurrency)),
                                           return_exceptions=True)
            seconds = time.perf_counter() - start
            failures = [answer for answer in answers if isinstance(answer, BaseException)]
            if failures and first_failure is None:
                first_failure = repr(failures[0])[:300]
            bursts.append({
                "seconds": seconds,
                "failed": len(failures),
                "wrong": sum(1 for a in answers if not isinstance(a, BaseException) and a != expected),
                "rss_kb": current_rss_kb(),
                "open_fds": open_fds(),
            })
    finally:
        await client.aclose()
    return {"concurrency": args.concurrency, "rss_setup_kb": rss_setup, "bursts": bursts,
            "first_failure": first_failure}


def run(args) -> dict:
    target = Target(base_url=args.url, http2=args.http2, cafile=args.cafile)
    completion_text, stream_text = expected_answers()
    module = importlib.import_module(f"client_{args.client}")
    if args.scenario in ("concurrent", "many", "burst", "soak"):
        if not hasattr(module, "make_async"):
            raise Pending(f"{args.client} has no asynchronous driver")
        if args.scenario in ("many", "burst"):
            return asyncio.run(time_many(module, target, completion_text, args, warm_up=args.scenario == "many"))
        if args.scenario == "soak":
            return asyncio.run(time_soak(module, target, completion_text, args))
        return asyncio.run(time_concurrent(module, target, stream_text, args))
    if not hasattr(module, "make_sync"):
        raise Pending(f"{args.client} has no synchronous driver")
    client = module.make_sync(target)
    try:
        if args.scenario == "complete":
            return time_calls(client.complete, completion_text, "complete", args)
        return time_calls(client.stream, stream_text, "stream", args)
    finally:
        client.close()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--client", required=True)
    parser.add_argument("--scenario", required=True, choices=["complete", "stream", "concurrent", "many", "burst", "soak"])
    parser.add_argument("--url", required=True, help="base URL, e.g. http://127.0.0.1:18080/v1")
    parser.add_argument("--http2", action="store_true", help="ask for HTTP/2 where the client lets us")
    parser.add_argument("--cafile", help="certificate to trust for HTTPS")
    parser.add_argument("--warmup-seconds", type=float, default=0.3)
    parser.add_argument("--repeat-seconds", type=float, default=0.5)
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--fixed-calls", type=int, default=0,
                        help="per-call scenarios: a fixed warm-up, then exactly this many calls in one repeat")
    parser.add_argument("--concurrency", type=int, default=1000)
    parser.add_argument("--batches", type=int, default=3)
    parser.add_argument("--time-budget", type=float, default=25.0,
                        help="start no further batch once this many seconds have passed")
    parser.add_argument("--thread-cpu", action="store_true",
                        help="concurrent scenario: report the CPU time of each thread over the timed batches")
    args = parser.parse_args()
    try:
        result = {"status": "ok", **run(args)}
    except Pending as pending:
        result = {"status": "pending", "reason": str(pending)}
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
