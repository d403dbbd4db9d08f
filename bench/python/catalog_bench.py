"""Times the model catalog from Python: a catalog query through the module, and what a fresh process
pays to import vantor and make its first catalog call (which builds the catalog).

    PYTHONPATH=build-catbench/python python3 bench/python/catalog_bench.py [--repeats N] [--fresh N]

Per-call figures: timeit runs each call in loops sized to last about --loop-seconds, --repeats
times; the table gives the median time of one call and the spread of the repeats. Fresh-process
figures: --fresh new interpreters, each timing its own import and first call.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import timeit

# The functions are bound to names first, so the module attribute lookup is not timed.
SETUP = "from vantor import get_cheapest_model, get_model_info"

# (label, statement); each statement's answer is checked once before it is timed.
CALLS = [
    ("get_model_info('openai/gpt-4o')", "get_model_info('openai/gpt-4o')"),
    ("get_model_info('eu/gpt-4o-mini')  alias", "get_model_info('eu/gpt-4o-mini')"),
    ("get_model_info('claude-sonnet-4-5')  no prefix", "get_model_info('claude-sonnet-4-5')"),
    ("get_model_info('no-such/model')  miss", "get_model_info('no-such/model')"),
    ("get_cheapest_model()", "get_cheapest_model()"),
    ("get_cheapest_model(200000, needs_vision=True)", "get_cheapest_model(200000, needs_vision=True)"),
]

# Run in a new interpreter: times the import and the first catalog call, prints them as JSON.
FRESH_PROCESS = """
import json, time
start = time.perf_counter()
import vantor
imported = time.perf_counter()
info = vantor.get_model_info('openai/gpt-4o')
first_call = time.perf_counter()
assert info is not None and info.id == 'openai/gpt-4o'
print(json.dumps({'import': imported - start, 'first_call': first_call - imported}))
"""


def check_answers() -> None:
    import vantor

    assert vantor.get_model_info("openai/gpt-4o").id == "openai/gpt-4o"
    assert vantor.get_model_info("eu/gpt-4o-mini") is not None
    assert vantor.get_model_info("claude-sonnet-4-5") is not None
    assert vantor.get_model_info("no-such/model") is None
    # Whether a cheapest model exists depends on which credentials the environment holds, so
    # those calls are only checked to run.
    namespace: dict = {}
    exec(SETUP, namespace)
    for _, statement in CALLS:
        eval(statement, namespace)


def spread(samples: list[float]) -> tuple[float, float, float]:
    """Median, and the lowest and highest sample, of a list of seconds."""
    return statistics.median(samples), min(samples), max(samples)


def format_time(seconds: float) -> str:
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def print_table(title: str, rows: list[tuple[str, list[float]]]) -> None:
    width = max(len(label) for label, _ in rows)
    print(title)
    print(f"  {'':{width}}  {'median':>10}  {'min':>10}  {'max':>10}  {'spread':>7}")  # spread: (max - min) / median
    for label, samples in rows:
        median, low, high = spread(samples)
        relative = (high - low) / median * 100 if median else 0.0
        print(f"  {label:{width}}  {format_time(median):>10}  {format_time(low):>10}  "
              f"{format_time(high):>10}  {relative:6.1f}%")
    print()


def time_per_call(statement: str, repeats: int, loop_seconds: float) -> list[float]:
    timer = timeit.Timer(statement, setup=SETUP)
    loops, _ = timer.autorange()  # also warms the call up, and builds the catalog
    loops = max(1, int(loops * loop_seconds / 0.2))
    return [total / loops for total in timer.repeat(repeat=repeats, number=loops)]


def time_fresh_processes(count: int) -> tuple[list[float], list[float]]:
    imports, first_calls = [], []
    for _ in range(count):
        done = subprocess.run([sys.executable, "-c", FRESH_PROCESS], env=os.environ.copy(),
                              capture_output=True, text=True, check=True, timeout=60)
        figures = json.loads(done.stdout)
        imports.append(figures["import"])
        first_calls.append(figures["first_call"])
    return imports, first_calls


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=15, help="timeit repeats per call")
    parser.add_argument("--loop-seconds", type=float, default=0.2, help="about how long one repeat lasts")
    parser.add_argument("--fresh", type=int, default=15, help="fresh interpreters for the first-use figures")
    args = parser.parse_args()

    check_answers()
    import vantor

    print(f"vantor from {os.path.dirname(vantor.__file__)}")
    print(f"Python {sys.version.split()[0]}, {os.cpu_count()} cores, "
          f"{len(vantor.get_all_models())} catalog entries\n")

    rows = [(label, time_per_call(statement, args.repeats, args.loop_seconds)) for label, statement in CALLS]
    print_table(f"One call ({args.repeats} repeats)", rows)

    imports, first_calls = time_fresh_processes(args.fresh)
    print_table(f"Fresh process ({args.fresh} interpreters)", [
        ("import vantor", imports),
        ("first get_model_info (builds the catalog)", first_calls),
        ("import + first call", [a + b for a, b in zip(imports, first_calls)]),
    ])


if __name__ == "__main__":
    main()
