"""Turns the suite's raw.json into REPORT.md and PNG plots a person can read.

    python bench/report.py RESULTS/raw.json [--out DIR]

Every figure is a median with its spread (min to max, n samples); comparisons are ratios of medians.
The plots need matplotlib (installed in bench/.venv); without it the report is written without them.
"""

from __future__ import annotations

import argparse
import json
import math
import sys
from pathlib import Path

LABELS = {
    "floor": "libcurl floor (C++)",
    "stdlib": "http.client + json",
    "httpx": "httpx + json",
    "aiohttp": "aiohttp + json",
    "openai": "openai SDK",
    "litellm": "LiteLLM",
    "vantor": "vantor",
}
COMBOS = {
    "http1/complete": "Non-streamed completion, HTTP/1.1 keep-alive",
    "http1/stream": "200-chunk streamed completion, HTTP/1.1 keep-alive",
    "https_h2/complete": "Non-streamed completion, HTTPS with HTTP/2 (http.client: HTTP/1.1 over TLS)",
    "https_h2/stream": "200-chunk streamed completion, HTTPS with HTTP/2 (http.client: HTTP/1.1 over TLS)",
}
PLACEMENTS = {
    "one_core": "client on the server's core",
    "free": "client on any core",
}
IMPORT_GOAL_MS = 30.0
CALL_INSTRUCTIONS_GOAL = 115_000  # a non-streamed blocking call, instructions (callgrind)
CALL_ALLOCATIONS_GOAL = 55  # and the memory blocks it allocates
MANY_STREAMS_RATE_GOAL = 0.9  # the large count's streams per second over the small count's
STREAM_MEMORY_GOAL_KB = 28.0  # peak RSS growth per stream at the large count
OWN_STREAM_MEMORY_GOAL_KB = 6.0  # and the heap of vantor's own owners in it (heaptrack)
COLD_BURST_CONNECTIONS_GOAL = 1  # the TCP connections a cold burst to an HTTP/2 host opens


# ---- formatting

def fmt_time_us(us: float) -> str:
    if us < 1:
        return f"{us * 1000:.1f} ns"
    if us >= 1e6:
        return f"{us / 1e6:.2f} s"
    if us >= 1000:
        return f"{us / 1000:.2f} ms"
    return f"{us:.1f} µs"


def fmt_spread(summary: dict, fmt) -> str:
    return f"{fmt(summary['min'])} – {fmt(summary['max'])}"


def fmt_ratio(value: float | None) -> str:
    if value is None:
        return "–"
    return f"{value:.2f}×" if value >= 0.1 else f"{value:.3f}×"


def status_text(row: dict | None) -> str:
    if row is None:
        return "not run"
    if row["status"] == "pending":
        return f"pending ({row['reason']})"
    return f"failed: {row.get('reason', '?')}"


def ok(row: dict | None) -> bool:
    return row is not None and row.get("status") == "ok"


def median(row: dict | None, key: str = "summary") -> float | None:
    return row[key]["median"] if ok(row) else None


def ratio(a: float | None, b: float | None) -> float | None:
    return a / b if a is not None and b else None


# ---- targets

class Targets:
    """Each goal with what was measured and whether it was met: with how much to spare, or by what
    factor it falls short."""

    def __init__(self):
        self.rows: list[list[str]] = []

    def at_most(self, goal: str, measured: float | None, limit: float, what: str, unit: str = "×") -> None:
        # A figure at or below zero (a growth that is a shrink) is under any positive limit.
        spare = None if measured is None else (
            f"{(1 - measured / limit) * 100:.0f}% under the limit" if measured > 0 else "nothing above zero")
        self._add(goal, what, measured, f"≤ {self._shown(limit, unit)}", unit,
                  None if measured is None else measured <= limit,
                  None if measured is None or measured <= 0 else measured / limit, spare)

    def at_least(self, goal: str, measured: float | None, limit: float, what: str, unit: str = "×") -> None:
        self._add(goal, what, measured, f"≥ {self._shown(limit, unit)}", unit,
                  None if measured is None else measured >= limit,
                  None if measured is None or measured <= 0 else limit / measured,
                  None if measured is None else f"{(measured / limit - 1) * 100:.0f}% above the goal")

    def none_at_all(self, goal: str, count: int | None, what: str) -> None:
        if count is None:
            self.rows.append([goal, what, "0", "–", "pending"])
            return
        self.rows.append([goal, what, "0", str(count), "**met**" if count == 0 else f"**missed**, {count} failed"])

    @staticmethod
    def _shown(value: float, unit: str) -> str:
        if unit == "×":
            return f"{value:.2f}×"
        if isinstance(value, int):  # a count, its unit named in the plural
            return f"{value:,} {unit.removesuffix('s') if value == 1 else unit}"
        return f"{value:,.0f} {unit}" if abs(value) >= 1000 else f"{value:.1f} {unit}"

    def _add(self, goal, what, measured, wanted, unit, met, shortfall, spare):
        """shortfall: how many times the figure would have to improve to meet the goal."""
        if measured is None:
            self.rows.append([goal, what, wanted, "–", "pending"])
            return
        if met:
            verdict = f"**met**, {spare}"
        elif shortfall is None:
            verdict = "**missed**"
        else:
            verdict = f"**missed**, {shortfall:.1f}× short"
        self.rows.append([goal, what, wanted, self._shown(measured, unit), verdict])


def build_targets(results: dict) -> Targets:
    targets = Targets()
    per_call = results.get("per_call", {})
    for placement, where in PLACEMENTS.items():
        for transport, name in (("http1", "HTTP/1.1"), ("https_h2", "HTTPS+HTTP/2")):
            rows = per_call.get(f"{placement}/{transport}/complete", {})
            vantor, floor, sdk = (median(rows.get(k)) for k in ("vantor", "floor", "openai"))
            if rows:
                targets.at_most(f"sync call within 1.3× of the libcurl floor ({name}, {where})",
                                ratio(vantor, floor), 1.3, "vantor ÷ floor, per-call time")
                if "openai" in rows:
                    targets.at_least(f"sync call ≥ 5× faster than the openai SDK ({name}, {where})",
                                     ratio(sdk, vantor), 5.0, "SDK ÷ vantor, per-call time")
        for transport, name in (("http1", "HTTP/1.1"), ("https_h2", "HTTPS")):
            rows = per_call.get(f"{placement}/{transport}/stream", {})
            if rows:
                targets.at_least(f"200-chunk stream ≥ 5× faster than http.client + json ({name}, {where})",
                                 ratio(median(rows.get("stdlib")), median(rows.get("vantor"))), 5.0,
                                 "http.client ÷ vantor, per-stream time")
    concurrent = results.get("concurrent", {})
    if "aiohttp" in concurrent:
        vantor, aiohttp = concurrent.get("vantor"), concurrent.get("aiohttp")
        targets.at_least("1,000 streams: ≥ 3× aiohttp's throughput",
                         ratio(median(vantor, "streams_per_s"), median(aiohttp, "streams_per_s")), 3.0,
                         "vantor ÷ aiohttp, streams per second")
        targets.at_most("1,000 streams: no more memory than aiohttp",
                        ratio(median(vantor, "rss_peak_mb"), median(aiohttp, "rss_peak_mb")), 1.0,
                        "vantor ÷ aiohttp, peak RSS of the process")
    many = results.get("many", {}).get("vantor")
    if many is not None:
        failed = many.get("failed") if ok(many) else None
        targets.none_at_all(f"{results['settings']['many']:,} concurrent non-streamed calls without an error", failed,
                            "calls failed or answered wrongly, all processes")
    baseline = results.get("many_baseline", {}).get("vantor")
    if many is not None and baseline is not None:
        targets.at_least(f"{results['settings']['many']:,} concurrent calls at no lower a rate than "
                         f"{results['settings']['many_baseline']:,}",
                         ratio(median(many, "calls_per_s"), median(baseline, "calls_per_s")), 1.0,
                         f"vantor's calls per second, {results['settings']['many']:,} ÷ "
                         f"{results['settings']['many_baseline']:,} at once")
    streams = results.get("many_streams", {})
    if streams:
        small, large = results["settings"]["many_streams_baseline"], results["settings"]["many_streams"]
        at_large, at_small = streams.get(f"vantor/{large}"), streams.get(f"vantor/{small}")
        targets.at_least(f"{large:,} concurrent streams at ≥ {MANY_STREAMS_RATE_GOAL}× the {small:,}-stream rate",
                         ratio(median(at_large, "streams_per_s"), median(at_small, "streams_per_s")),
                         MANY_STREAMS_RATE_GOAL, f"vantor's streams per second, {large:,} ÷ {small:,} at once")
        targets.at_most(f"{large:,} concurrent streams: ≤ {STREAM_MEMORY_GOAL_KB:.0f} KB of RSS a stream",
                        median(at_large, "per_stream_kb"), STREAM_MEMORY_GOAL_KB,
                        f"(peak RSS − RSS after setup) ÷ {large:,}, median over the processes", unit="KB")
        owners = results.get("many_streams_owners")
        if owners is not None:
            own = own_heap_per_stream(owners, large) if ok(owners) else None
            targets.at_most(f"{large:,} concurrent streams: vantor's own heap ≤ {OWN_STREAM_MEMORY_GOAL_KB:.0f} KB a stream",
                            None if own is None else own / 1024, OWN_STREAM_MEMORY_GOAL_KB,
                            "heap at the peak per stream of vantor's owners (not curl's, not Python's), heaptrack",
                            unit="KB")
    burst = results.get("cold_burst", {}).get("vantor")
    if burst is not None:
        calls = results["settings"]["cold_burst"]
        targets.at_most(f"a cold burst of {calls} calls to an HTTP/2 host: {COLD_BURST_CONNECTIONS_GOAL} connection",
                        burst.get("connections") if ok(burst) else None, COLD_BURST_CONNECTIONS_GOAL,
                        "TCP connections nginx accepted for a new client's first calls, all at once "
                        "(stub_status)", unit="connections")
    soak = results.get("soak", {}).get("vantor")
    if soak is not None:
        growth = soak.get("growth_after_second") if ok(soak) else None
        targets.at_most(f"{results['settings']['soak_bursts']} bursts of {results['settings']['soak_calls']:,} "
                        "calls: RSS grows < 5% after the second burst",
                        None if growth is None else growth * 100, 5.0,
                        "RSS after the last burst ÷ after the second, − 1", unit="%")
    profiled = ((results.get("profile") or {}).get("per_call") or {}).get("http1/complete", {}).get("vantor")
    if profiled is not None:
        counted = ok(profiled)
        targets.at_most(f"the blocking call: ≤ {CALL_INSTRUCTIONS_GOAL:,} instructions over HTTP/1.1",
                        profiled["instructions"]["total"] if counted else None, CALL_INSTRUCTIONS_GOAL,
                        "instructions per call, callgrind", unit="instructions")
        targets.at_most(f"the blocking call: ≤ {CALL_ALLOCATIONS_GOAL} blocks allocated over HTTP/1.1",
                        profiled.get("allocations") if counted else None, CALL_ALLOCATIONS_GOAL,
                        "memory blocks allocated per call, callgrind", unit="blocks")
    imports = results.get("imports")
    if imports is not None:
        targets.at_most("import vantor < 30 ms", median(imports.get("vantor")), IMPORT_GOAL_MS,
                        "median import time in a fresh interpreter", unit="ms")
    return targets


# ---- markdown

def table(header: list[str], rows: list[list[str]]) -> str:
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


PLACEMENT_INTROS = {
    "one_core": "One client object, one kept-alive connection, calls one after another. The client process "
                "and its threads share the one core nginx is pinned to (core {server_cpu}), so no step waits "
                "for a sleeping core to wake: a call costs the work done for it, client and server together. "
                "This is the overhead figure.",
    "free": "The same calls with the client left to the scheduler: each hand-over between processes or "
            "threads may now wait for an idle core to wake, which on this virtual machine costs tens of "
            "microseconds, so designs with more hand-overs per call pay more here.",
}


def per_call_section(results: dict, placement: str) -> str:
    parts = []
    for combo, title in COMBOS.items():
        rows = results.get("per_call", {}).get(f"{placement}/{combo}")
        if not rows:
            continue
        floor, vantor = median(rows.get("floor")), median(rows.get("vantor"))
        body = []
        for client, row in rows.items():
            if not ok(row):
                body.append([LABELS.get(client, client), status_text(row), "", "", "", ""])
                continue
            s = row["summary"]
            body.append([LABELS.get(client, client), fmt_time_us(s["median"]), fmt_spread(s, fmt_time_us),
                         str(s["n"]), fmt_ratio(ratio(s["median"], floor)), fmt_ratio(ratio(s["median"], vantor))])
        parts.append(f"### {title}\n\n" + table(
            ["client", "per call (median)", "spread (min – max)", "n", "× floor", "× vantor"], body))
    if not parts:
        return ""
    return "\n\n".join([PLACEMENT_INTROS[placement].format(server_cpu=results.get("server_cpu", "?")), *parts])


# ---- where the time goes (the profiling stage's figures)

def fmt_count(value: float, digits: int = 0) -> str:
    return f"{value:,.{digits}f}".replace("-", "−")


def fmt_signed(value: float, digits: int = 0) -> str:
    return f"{round(value, digits) + 0.0:+,.{digits}f}".replace("-", "−")  # + 0.0: no "−0"


def side_by_side(floor: dict[str, float], vantor: dict[str, float], names: dict[str, str], fmt, signed) -> list:
    """Rows of floor, vantor and their difference for every key of either, in the order of `names`
    (then the rest by vantor's figure), and a total row."""
    keys = [k for k in names if k in floor or k in vantor]
    keys += sorted((set(floor) | set(vantor)) - set(keys), key=lambda k: -vantor.get(k, 0))
    rows = [[names.get(k, f"`{k}`"), fmt(floor.get(k, 0)), fmt(vantor.get(k, 0)),
             signed(vantor.get(k, 0) - floor.get(k, 0))] for k in keys]
    rows = [row for row in rows if any(cell.strip("+−0.,") for cell in row[1:])]  # all rounded to nothing
    total_floor, total_vantor = sum(floor.values()), sum(vantor.values())
    rows.append(["**total**", f"**{fmt(total_floor)}**", f"**{fmt(total_vantor)}**",
                 f"**{signed(total_vantor - total_floor)}**"])
    return rows


def profile_section(results: dict) -> str:
    profile = results.get("profile")
    if not profile:
        return ""
    if profile.get("status") == "failed":
        return f"Not profiled: {profile['reason']}."
    calls, streams = profile["calls"], profile["streams"]
    parts = [
        "Instructions each call costs in user space, counted by `valgrind --tool=callgrind`: each client "
        f"runs twice after the same warm-up, {calls[0]} and {calls[1]} calls ({streams[0]} and {streams[1]} "
        "for the streams) with one Python hash seed, and the difference of the counts is divided by the "
        "difference of the calls, so start-up, imports and warm-up cancel out. Instruction counts leave out "
        "the kernel and all waiting, and the load of the machine moves them little: only through whether a "
        "reply has come in when the client first looks for it (a few thousand instructions a call). A "
        "function's own cost (its callees' not "
        "included) counts for its library; inside `_vantor` it counts for the source file of the line, so "
        "inlined code counts where its source is (`std::string` and container code, from the C++ headers, "
        "as C++ strings and containers). System calls are counted the same way with `strace -f -c`, the "
        f"client pinned to nginx's core (core {profile.get('strace_pinned_to', '?')}) as in the overhead "
        "figures; their kernel time is not in the instructions."]
    labels = profile.get("component_labels", {})
    for combo, rows in profile.get("per_call", {}).items():
        title = COMBOS.get(combo, combo).split(" (")[0]
        floor, vantor = rows.get("floor"), rows.get("vantor")
        unit = "stream" if combo.endswith("/stream") else "call"
        if not (ok(floor) and ok(vantor)):
            problems = "; ".join(f"{LABELS.get(c, c)}: {status_text(r)}" for c, r in rows.items() if not ok(r))
            parts.append(f"### {title}\n\nNot profiled: {problems}.")
            continue
        instructions = table([f"instructions per {unit}", "floor", "vantor", "vantor − floor"],
                             side_by_side(floor["instructions"]["components"], vantor["instructions"]["components"],
                                          labels, fmt_count, fmt_signed))
        syscalls = table([f"system calls per {unit}", "floor", "vantor", "vantor − floor"],
                         side_by_side(floor["syscalls"], vantor["syscalls"], {},
                                      lambda v: fmt_count(v, 2), lambda v: fmt_signed(v, 2)))
        share = vantor["instructions"]["total"] / floor["instructions"]["total"]
        allocations = ""
        if "allocations" in vantor and "allocations" in floor:
            allocations = (f" It allocates {vantor['allocations']:,.1f} memory blocks per {unit} (calls of malloc, "
                           f"calloc, realloc, aligned allocation and operator new, any library's), the floor "
                           f"{floor['allocations']:,.1f}.")
        tables = [instructions]
        if "allocation_components" in vantor and "allocation_components" in floor:
            # Counted for the code that asks, by the instructions' grouping.
            tables.append(table([f"memory blocks allocated per {unit}, by who asks", "floor", "vantor",
                                 "vantor − floor"],
                                side_by_side(floor["allocation_components"], vantor["allocation_components"],
                                             labels, lambda v: fmt_count(v, 1), lambda v: fmt_signed(v, 1))))
        tables.append(syscalls)
        parts.append(f"### {title}\n\nvantor executes {share:.2f}× the floor's instructions per {unit}."
                     f"{allocations}\n\n" + "\n\n".join(tables))
    concurrent = profile.get("concurrent")
    if concurrent is not None:
        parts.append(concurrent_profile_part(concurrent))
    return "\n\n".join(parts)


def concurrent_profile_part(row: dict) -> str:
    if not ok(row):
        return f"### Concurrent streams\n\nNot profiled: {status_text(row)}."
    wall = row["seconds_per_batch"]
    busy = [t for t in row["threads"] if t["event_loop"] or t["cpu_seconds"] > 0]
    idle = len(row["threads"]) - len(busy)
    body, others = [], 0
    for thread in busy:
        if thread["event_loop"]:
            label = "event loop (the main thread)"
        else:
            others += 1
            label = f"other thread {others} (`{thread['name']}`)"
        body.append([label, f"{thread['cpu_seconds_per_batch']:.3f} s",
                     f"{thread['cpu_seconds_per_batch'] / wall * 100:.0f}%"])
    total = sum(t["cpu_seconds_per_batch"] for t in row["threads"])
    body.append(["**all threads**", f"**{total:.3f} s**", f"**{total / wall * 100:.0f}%**"])
    threads = table(["thread", "CPU per batch", "share of the batch's wall time"], body)
    per_stream = row["syscalls_per_stream"]
    syscalls = table(["system call", "per stream"],
                     [[f"`{name}`", fmt_count(count, 2)] for name, count in
                      sorted(per_stream.items(), key=lambda item: -item[1]) if abs(count) >= 0.005]
                     + [["**total**", f"**{fmt_count(sum(per_stream.values()), 2)}**"]])
    low, high = row["strace_batches"]
    return (f"### {row['concurrency']:,} concurrent streams (vantor)\n\n"
            f"CPU time (user and system, in the kernel's 10 ms ticks) each thread of the vantor process used "
            f"per batch of {row['concurrency']:,} streams, over {row['batches']} batch(es) of "
            f"{wall:.3f} s wall time each on average; the event loop's thread runs the Python side, the "
            "others are the engine's worker threads and any other thread of the process"
            + (f" ({idle} more used no CPU)" if idle else "") + ".\n\n" + threads
            + f"\n\nSystem calls per stream, all threads, by `strace -f -c`: a run of {high} batches of "
            f"{row['strace_concurrency']:,} streams against one of {low}, the difference divided by the "
            f"{(high - low) * row['strace_concurrency']:,} streams between them"
            + (" (a smaller concurrency than above, as strace slows every call)"
               if row["strace_concurrency"] != row["concurrency"] else "") + ".\n\n" + syscalls)


def concurrent_section(results: dict) -> str:
    rows = results.get("concurrent", {})
    if not rows:
        return ""
    base = median(rows.get("aiohttp"), "streams_per_s")
    body = []
    for client, row in rows.items():
        if not ok(row):
            body.append([LABELS.get(client, client), status_text(row)] + [""] * 3)
            continue
        t, peak, growth = row["streams_per_s"], row["rss_peak_mb"], row["rss_growth_mb"]
        mb = lambda v: f"{v:.0f} MB"  # noqa: E731
        per_s = lambda v: f"{v:,.0f}/s"  # noqa: E731
        body.append([LABELS.get(client, client), f"{per_s(t['median'])} ({fmt_spread(t, per_s)}, n={t['n']})",
                     fmt_ratio(ratio(t["median"], base)),
                     f"{mb(peak['median'])} ({fmt_spread(peak, mb)}, n={peak['n']})",
                     f"{mb(growth['median'])} ({fmt_spread(growth, mb)})"])
    concurrency = results["settings"]["concurrency"]
    return (f"{concurrency:,} streamed completions started at once on one event loop, each read to its "
            "end; a batch's wall time gives streams per second (each process runs up to "
            f"{results['settings']['batches']} batches, fewer for a slow client, after a warm-up of 10 streams). "
            "Peak RSS is the process's high-water mark "
            "(interpreter and imports included); growth is peak minus the RSS after setup.\n\n"
            + table(["client", "streams per second (median, spread, n)", "× aiohttp",
                     "peak RSS (median, spread, n)", "growth (median, spread)"], body))


def many_section(results: dict) -> str:
    rows = results.get("many", {})
    if not rows:
        return ""
    base = median(rows.get("aiohttp"), "calls_per_s")
    body = []
    for client, row in rows.items():
        if not ok(row):
            body.append([LABELS.get(client, client), status_text(row)] + [""] * 3)
            continue
        rate, peak = row["calls_per_s"], row["rss_peak_mb"]
        mb = lambda v: f"{v:.0f} MB"  # noqa: E731
        per_s = lambda v: f"{v:,.0f}/s"  # noqa: E731
        body.append([LABELS.get(client, client), f"{per_s(rate['median'])} ({fmt_spread(rate, per_s)}, n={rate['n']})",
                     fmt_ratio(ratio(rate["median"], base)), f"{mb(peak['median'])} ({fmt_spread(peak, mb)})",
                     str(row["failed"])])
    first_failures = [f"{LABELS.get(client, client)}'s first failure: {run['first_failure']}"
                      for client, row in rows.items() if ok(row)
                      for run in row["runs"][:1] if run.get("first_failure")]
    return (f"{results['settings']['many']:,} non-streamed completions started at once on one event loop, "
            "once per process after one warm-up call; calls per second is that count over the wall time.\n\n"
            + table(["client", "calls per second (median, spread, n)", "× aiohttp", "peak RSS (median, spread)",
                     "failed"], body)
            + "".join(f"\n\n{line}" for line in first_failures))


def many_baseline_line(results: dict) -> str:
    row = results.get("many_baseline", {}).get("vantor")
    if not ok(row):
        return ""
    rate = row["calls_per_s"]
    per_s = lambda v: f"{v:,.0f}/s"  # noqa: E731
    return (f"\n\nFor scale, vantor with {results['settings']['many_baseline']:,} calls at once: "
            f"{per_s(rate['median'])} ({fmt_spread(rate, per_s)}, n={rate['n']}), {row['failed']} failed.")


def cold_burst_section(results: dict) -> str:
    row = results.get("cold_burst", {}).get("vantor")
    if row is None:
        return ""
    calls = results["settings"]["cold_burst"]
    intro = (f"A new `AsyncVantorClient` in a fresh process starts its first {calls} non-streamed calls at once "
             "over HTTPS to nginx, which offers HTTP/2; the TCP connections nginx accepted meanwhile are the "
             "difference of its `stub_status` accepts counter read before and after the process (less the "
             "reading's own connection). One HTTP/2 connection can carry every call of the burst.\n\n")
    if not ok(row):
        return intro + f"vantor: {status_text(row)}"
    return intro + table(["client", "connections accepted", "wall time", "failed"],
                         [[LABELS.get("vantor", "vantor"), str(row["connections"]), f"{row['seconds'] * 1000:.0f} ms",
                           str(row["failed"] + row["wrong"])]])


def many_streams_section(results: dict) -> str:
    rows = results.get("many_streams", {})
    if not rows:
        return ""
    settings = results["settings"]
    large = settings["many_streams"]
    # The peers first, then vantor by count, as in the other tables.
    keys = sorted(rows, key=lambda key: (key.startswith("vantor/"), int(key.split("/")[1])))
    base = median(rows.get(f"aiohttp/{large}"), "streams_per_s")
    mb = lambda v: f"{v:.0f} MB"  # noqa: E731
    kb = lambda v: f"{v:.1f} KB"  # noqa: E731
    per_s = lambda v: f"{v:,.0f}/s"  # noqa: E731
    body = []
    for key in keys:
        client, count = key.split("/")
        label = f"{LABELS.get(client, client)}, {int(count):,} at once"
        row = rows[key]
        if not ok(row):
            body.append([label, status_text(row)] + [""] * 3)
            continue
        rate, peak, per_stream = row["streams_per_s"], row["rss_peak_mb"], row["per_stream_kb"]
        body.append([label, f"{per_s(rate['median'])} ({fmt_spread(rate, per_s)}, n={rate['n']})",
                     fmt_ratio(ratio(rate["median"], base)),
                     f"{mb(peak['median'])} ({fmt_spread(peak, mb)}, n={peak['n']})",
                     f"{kb(per_stream['median'])} ({fmt_spread(per_stream, kb)})"])
    peers = [LABELS.get(key.split("/")[0], key) for key in keys if not key.startswith("vantor/")]
    parts = [
        f"Streamed completions started at once on one event loop, each read to its end: vantor with "
        f"{settings['many_streams_baseline']:,} and with {large:,} at once"
        + (f", {' and '.join(peers)} with {large:,}" if peers else "")
        + f". The processes take turns, {settings['many_streams_processes']} round(s) of them, and each runs "
        f"up to {settings['many_streams_batches']} batch(es) (none started after {settings['batch_budget']} s, "
        "so a slow client gives fewer samples). Per stream is (peak RSS − RSS after setup) ÷ streams at "
        "once, 1 KB being 1,024 bytes.\n\n"
        + table(["client", "streams per second (median, spread, n)", f"× aiohttp at {large:,}",
                 "peak RSS (median, spread, n)", "per stream (median, spread)"], body),
        many_streams_cpu_part(rows, keys),
        heap_owners_part(results),
    ]
    return "\n\n".join(part for part in parts if part)


def many_streams_cpu_part(rows: dict, keys: list[str]) -> str:
    seconds = lambda v: f"{v:.3f} s"  # noqa: E731
    body = []
    for key in keys:
        row = rows[key]
        if not key.startswith("vantor/") or not ok(row):
            continue
        cpu = row["cpu_per_1000_streams"]
        body.append([f"{int(key.split('/')[1]):,}"]
                    + [f"{seconds(cpu[group]['median'])} ({fmt_spread(cpu[group], seconds)})"
                       for group in ("event_loop", "engine", "all")])
    if not body:
        return ""
    return ("vantor's CPU time (user and system, in the kernel's 10 ms ticks) per 1,000 streams, by thread, "
            "over each process's timed batches, median over the processes: the event loop's thread runs the "
            "Python side, the engine's threads (all the others) run libcurl and the decoding. A figure that "
            "grows from the smaller count to the larger is work per stream that grows with the count.\n\n"
            + table(["streams at once", "event loop thread", "engine's threads", "all threads"], body))


def own_heap_per_stream(row: dict, count: int) -> float | None:
    """The bytes per stream that vantor's own owners held at the heap's peak, at `count` streams."""
    per_stream, own = row["per_stream"].get(str(count)), row.get("vantor_owners")
    if per_stream is None or own is None:
        return None
    return sum(per_stream.get(owner, 0) for owner in own)


def heap_owners_part(results: dict) -> str:
    row = results.get("many_streams_owners")
    if row is None:
        return ""
    if not ok(row):
        return f"### Memory by owner\n\nNot measured: {status_text(row)}."
    counts = list(row["per_stream"])
    per_stream = row["per_stream"]
    largest = per_stream[counts[-1]]
    owners = sorted((owner for owner in largest if owner != "everything else"), key=lambda owner: -largest[owner])
    kb = lambda v: f"{fmt_count(v / 1024, 2)} KB"  # noqa: E731
    body = [[owner] + [kb(per_stream[count].get(owner, 0)) for count in counts]
            for owner in owners + ["everything else"]]
    heap = {count: sum(per_stream[count].values()) for count in counts}
    rss = row["rss_growth_per_stream"]
    body += [["**heap, all owners**"] + [f"**{kb(heap[count])}**" for count in counts]]
    if row.get("vantor_owners"):
        body += [["of it vantor's own (the owners above that are neither curl's nor Python's)"]
                 + [kb(own_heap_per_stream(row, int(count))) for count in counts]]
    body += [["RSS growth of the same process (peak − after setup)"] + [kb(rss[count]) for count in counts],
             ["the allocator's slack and memory outside malloc (RSS growth − heap)"]
             + [kb(rss[count] - heap[count]) for count in counts]]
    return ("### Memory by owner\n\n"
            "Whose memory a vantor process holds at its heap's peak, per stream: one more process, one batch, "
            "run under `heaptrack`, and `heaptrack_print` gives the bytes each call stack held at that peak. "
            "Each stack counts for the first owner of the table in `python/heap_owners.py` that it answers "
            "to (a curl easy handle, a coroutine frame, then the code it was allocated under). The process "
            "runs with `PYTHONMALLOC=malloc`, so Python's objects go through malloc and are counted too; that "
            "and heaptrack slow the Python side, which shifts the mix a little (a slower reader leaves more "
            f"waiting for it). Per stream is the heap at the peak minus that of a run of {row['base']} streams "
            "(the interpreter, the imports, the client), over the difference in streams. Beside it, the RSS "
            "growth per stream of the same process (heaptrack's own bookkeeping included): the difference is "
            "the allocator's slack (pages it holds that no live block uses) and memory outside malloc.\n\n"
            + table(["owner"] + [f"per stream at {int(count):,}" for count in counts], body))


def soak_section(results: dict) -> str:
    rows = results.get("soak", {})
    if not rows:
        return ""
    parts = []
    for client, row in rows.items():
        if not ok(row):
            parts.append(f"{LABELS.get(client, client)}: {status_text(row)}")
            continue
        body = [[str(i + 1), f"{b['seconds']:.2f} s", f"{b['rss_kb'] / 1024:.0f} MB", str(b["open_fds"]),
                 str(b["failed"] + b["wrong"])] for i, b in enumerate(row["bursts"])]
        growth = row.get("growth_after_second")
        parts.append(f"{LABELS.get(client, client)}: RSS after setup {row['rss_setup_kb'] / 1024:.0f} MB; "
                     + ("" if growth is None else f"growth from the second burst to the last {growth * 100:+.1f}%.")
                     + "\n\n" + table(["burst", "wall time", "RSS after it", "open descriptors", "failed"], body))
    return ("One async client given bursts of non-streamed calls, each burst started at once and awaited "
            "whole, as a long-lived service sees them; the process's RSS and open descriptors (the "
            "connections kept for reuse among them) after each burst.\n\n" + "\n\n".join(parts))


def imports_section(results: dict) -> str:
    rows = results.get("imports", {})
    if not rows:
        return ""
    httpx = median(rows.get("httpx"))
    body = []
    for module, row in rows.items():
        if not ok(row):
            body.append([f"`import {module}`", status_text(row), "", "", ""])
            continue
        s = row["summary"]
        ms = lambda v: f"{v:.1f} ms"  # noqa: E731
        body.append([f"`import {module}`", ms(s["median"]), fmt_spread(s, ms), str(s["n"]),
                     fmt_ratio(ratio(s["median"], httpx))])
    return ("Wall time of the import statement alone, each sample in a fresh interpreter.\n\n"
            + table(["module", "median", "spread (min – max)", "n", "× httpx"], body))


def cpp_section(results: dict) -> str:
    parts = []
    for exe, entry in results.get("cpp", {}).items():
        if not ok(entry):
            parts.append(f"**{exe}**: {status_text(entry)}")
            continue
        body = []
        for row in entry["benchmarks"]:
            unit = row["time_unit"]
            cv = row.get("real_time_cv")
            throughput = ""
            if "bytes_per_second_median" in row:
                throughput = f"{row['bytes_per_second_median'] / 1e6:,.0f} MB/s"
            elif "items_per_second_median" in row:
                throughput = f"{row['items_per_second_median']:,.0f} items/s"
            per_unit_us = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[unit]
            body.append([f"`{row['name']}`", fmt_time_us(row.get("real_time_median", 0) * per_unit_us),
                         "–" if cv is None else f"±{cv * 100:.1f}%", throughput])
        parts.append(f"**{exe}**\n\n" + table(["benchmark", "time (median of 5)", "cv", "throughput (median)"],
                                               body))
    return "\n\n".join(parts)


def machine_section(results: dict) -> str:
    m = results["machine"]
    packages = ", ".join(f"{k} {v}" for k, v in m.get("packages", {}).items()) or "none"
    return (f"- Machine: {m['cores']} cores ({m['cpu']}), Linux {m['kernel']}; run {m['date']}, "
            f"{results.get('seconds', '?')} s in all ({results['mode']} run); load average "
            f"{m.get('load_at_start', '?')} at the start, {m.get('load_at_end', '?')} at the end "
            "(other work on the machine widens the spreads).\n"
            f"- Python {m['python']}; {m['nginx']}; {m['curl']}.\n"
            f"- Peers: {packages}.\n"
            "- Server: nginx on loopback inside a private network namespace, 2 workers, static canned "
            "replies (884-byte JSON; 200-chunk SSE body of 61.6 KB); the clients run on the same machine, so "
            "the server's share is in every figure and ratios to the floor understate the clients' "
            "differences.\n"
            "- Clients: retries off in all of them; each answer checked against the canned text.")


def titled(title: str, body: str) -> str:
    """A section of the report, or nothing where its part of the suite did not run."""
    return f"## {title}\n\n{body}" if body else ""


def write_report(results: dict, out: Path, plots: list[str]) -> Path:
    targets = build_targets(results)
    settings = results["settings"]
    only = results.get("only")  # the sections asked for, where not all of them were
    sections = [
        "# Vantor benchmarks",
        machine_section(results),
        "Every figure is the median of n samples with its spread (min – max). A per-call sample is the "
        f"mean time of a call over one repeat sized to last about {settings['repeat']} s after a warm-up; "
        f"each process times {settings['repeats']} repeats, and {settings['rounds']} round(s) of processes "
        "run with the clients taking turns. Ratios compare medians.",
        f"Only some sections of the suite ran ({', '.join(only)}); the others are left out of this report."
        if only else "",
        titled("Targets", table(["target", "measured as", "goal", "measured", "verdict"], targets.rows)
               if targets.rows else ""),
        titled("Where the time goes", profile_section(results)),
        titled("Per-call time, client on the server's core", per_call_section(results, "one_core")),
        titled("Per-call time, client on any core", per_call_section(results, "free")),
        titled(f"{settings['concurrency']:,} concurrent streams", concurrent_section(results)),
        titled(f"{settings.get('many', 0):,} concurrent non-streamed calls",
               many_section(results) + many_baseline_line(results) if results.get("many") else ""),
        titled("A cold burst to an HTTP/2 host", cold_burst_section(results)),
        titled(f"{settings.get('many_streams', 0):,} concurrent streams", many_streams_section(results)),
        titled("Repeated bursts", soak_section(results)),
        titled("Import time", imports_section(results)),
        titled("C++ micro-benchmarks (Google Benchmark, 5 repetitions)", cpp_section(results)),
    ]
    if plots:
        sections.append("## Plots\n\n" + "\n\n".join(f"![{p}]({p})" for p in plots))
    problems = results.get("failures", []) + results.get("peer_failures", [])
    pending = [f"{where}: {row['reason']}" for where, row in iter_rows(results) if row.get("status") == "pending"]
    if problems or pending:
        sections.append("## Not measured\n\n" + "\n".join(f"- {line}" for line in pending + problems))
    path = out / "REPORT.md"
    path.write_text("\n\n".join(s for s in sections if s) + "\n")
    return path


def iter_rows(results: dict):
    for combo, rows in results.get("per_call", {}).items():
        for client, row in rows.items():
            yield f"{combo}/{client}", row
    for client, row in results.get("concurrent", {}).items():
        yield f"concurrent/{client}", row
    for client, row in results.get("many", {}).items():
        yield f"many/{client}", row
    for key, row in results.get("many_streams", {}).items():
        yield f"many_streams/{key}", row
    for client, row in results.get("soak", {}).items():
        yield f"soak/{client}", row
    for module, row in results.get("imports", {}).items():
        yield f"import/{module}", row


# ---- plots

def draw_plots(results: dict, out: Path) -> list[str]:
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        import matplotlib.ticker
    except ImportError:
        return []

    def bars(ax, names, summaries, title, xlabel, log=False, annotate=None):
        y = range(len(names))
        medians = [s["median"] for s in summaries]
        errors = [[s["median"] - s["min"] for s in summaries], [s["max"] - s["median"] for s in summaries]]
        colors = ["#d62728" if n == "vantor" else "#7f7f7f" if n == "floor" else "#1f77b4" for n in names]
        ax.barh(list(y), medians, xerr=errors, color=colors, capsize=3)
        ax.set_yticks(list(y), [LABELS.get(n, n) for n in names])
        ax.invert_yaxis()
        ax.set_title(title, fontsize=10)
        ax.set_xlabel(xlabel)
        if log:
            # Bars start at a whole decade below the smallest, so their lengths compare; room for labels.
            ax.set_xscale("log")
            ax.set_xlim(10 ** math.floor(math.log10(min(s["min"] for s in summaries) * 0.8)),
                        max(s["max"] for s in summaries) * 4)
            ax.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: fmt_time_us(v)))
        else:
            ax.set_xlim(0, max(s["max"] for s in summaries) * 1.3)
        for i, m in enumerate(medians):
            if annotate:
                ax.annotate(annotate(m), (m, i), xytext=(4, -10), textcoords="offset points", fontsize=8)

    written = []
    per_call = results.get("per_call", {})
    for placement, where in PLACEMENTS.items():
        if not any(key.startswith(placement + "/") for key in per_call):
            continue
        fig, axes = plt.subplots(2, 2, figsize=(13, 7.5))
        for ax, (combo, title) in zip(axes.flat, COMBOS.items()):
            rows = {k: v for k, v in per_call.get(f"{placement}/{combo}", {}).items() if ok(v)}
            if not rows:
                ax.set_visible(False)
                continue
            floor = median(rows.get("floor"))
            bars(ax, list(rows), [r["summary"] for r in rows.values()], title.split(" (")[0],
                 "per call (log scale; bar: median, whiskers: min – max)", log=True,
                 annotate=(lambda m, f=floor: f"{m / f:.1f}× floor") if floor else None)
        fig.suptitle(f"Per-call time against a local nginx, {where} ({results['machine']['cores']} cores)")
        fig.tight_layout()
        name = f"per_call_{placement}.png"
        fig.savefig(out / name, dpi=110)
        plt.close(fig)
        written.append(name)
    concurrent = {k: v for k, v in results.get("concurrent", {}).items() if ok(v)}
    if concurrent:
        fig, (left, right) = plt.subplots(1, 2, figsize=(13, 3.5))
        names = list(concurrent)
        bars(left, names, [concurrent[n]["streams_per_s"] for n in names], "Throughput", "streams per second",
             annotate=lambda m: f"{m:,.0f}/s")
        bars(right, names, [concurrent[n]["rss_peak_mb"] for n in names], "Peak RSS", "MB",
             annotate=lambda m: f"{m:.0f} MB")
        fig.suptitle(f"{results['settings']['concurrency']:,} concurrent streamed completions")
        fig.tight_layout()
        fig.savefig(out / "concurrent.png", dpi=110)
        plt.close(fig)
        written.append("concurrent.png")
    imports = {k: v for k, v in results.get("imports", {}).items() if ok(v)}
    if imports:
        fig, ax = plt.subplots(figsize=(7, 2.2))
        bars(ax, list(imports), [v["summary"] for v in imports.values()], "Import time, fresh interpreter", "ms",
             annotate=lambda m: f"{m:.1f} ms")
        ax.axvline(IMPORT_GOAL_MS, color="#2ca02c", linestyle="--", linewidth=1)
        ax.set_yticks(range(len(imports)), [f"import {m}" for m in imports])
        fig.tight_layout()
        fig.savefig(out / "imports.png", dpi=110)
        plt.close(fig)
        written.append("imports.png")
    return written


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("raw", type=Path)
    parser.add_argument("--out", type=Path)
    args = parser.parse_args()
    results = json.loads(args.raw.read_text())
    out = args.out or args.raw.parent
    out.mkdir(parents=True, exist_ok=True)
    path = write_report(results, out, draw_plots(results, out))
    print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
