#!/usr/bin/env bash
# `make bench`: runs every benchmark program of a build folder and prints one
# table. The headline rows come first (vault load and save beside the cost of
# merely reading the same bytes, engine steps per second, MCP start-up and
# list_shortcuts latency), then every other benchmark. Each program's own
# output and JSON results stay in BUILD/bench-logs/.
set -euo pipefail
build=${1:?build folder}
logs="$build/bench-logs"
mkdir -p "$logs"
rm -f "$logs"/*.json

ran=0
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  echo "running $name" >&2
  if ! "$b" --benchmark_out="$logs/$name.json" --benchmark_out_format=json >"$logs/$name.txt" 2>&1; then
    echo "$name failed; see $logs/$name.txt" >&2
  fi
  ran=$((ran + 1))
done
if [ "$ran" -eq 0 ]; then
  echo "no benchmark programs in $build/bench" >&2
  exit 1
fi

python3 - "$logs" <<'EOF'
import json, os, sys

logs = sys.argv[1]
runs = {}      # "program/benchmark" -> run
order = []
for f in sorted(os.listdir(logs)):
    if not f.endswith(".json"):
        continue
    program = f[:-len(".json")]
    try:
        with open(os.path.join(logs, f)) as fh:
            data = json.load(fh)
    except (OSError, ValueError):
        continue
    for run in data.get("benchmarks", []):
        if run.get("run_type") == "aggregate" or run.get("error_occurred"):
            continue
        key = program + "/" + run["name"]
        runs[key] = run
        order.append(key)

to_ms = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}

def ms(run):
    return run["real_time"] * to_ms.get(run.get("time_unit", "ns"), 1e-6)

def fmt_time(t):
    if t >= 100: return "%.0f ms" % t
    if t >= 1: return "%.2f ms" % t
    if t >= 0.001: return "%.2f us" % (t * 1e3)
    return "%.0f ns" % (t * 1e6)

def fmt_rate(r):
    if r >= 1e6: return "%.2f M/s" % (r / 1e6)
    if r >= 1e3: return "%.1f k/s" % (r / 1e3)
    return "%.0f /s" % r

rows = []
used = set()

def find(suffix):
    for key in order:
        if key.endswith(suffix):
            return key
    return None

def add(label, key, figure, note=""):
    rows.append((label, figure, note))
    if key: used.add(key)

# Vault: load and save of N shortcuts beside reading the same files' bytes.
for n in ("100", "1000", "10000"):
    read = find("/BM_ReadBytes/" + n)
    load = find("/BM_Load/" + n)
    save = find("/BM_SaveOneChanged/" + n)
    if not (read or load or save):
        add("vault of %s shortcuts" % n, None, "-", "no benchmark at this size")
        continue
    floor = ms(runs[read]) if read else None
    if read:
        add("vault %s: read the bytes (floor)" % n, read, fmt_time(floor))
    if load:
        t = ms(runs[load])
        add("vault %s: load" % n, load, fmt_time(t), "%.1fx the floor" % (t / floor) if floor else "")
    if save:
        t = ms(runs[save])
        add("vault %s: save, one changed" % n, save, fmt_time(t), "%.1fx the floor" % (t / floor) if floor else "")

# Engine: steps per second of long headless runs.
for key in order:
    run = runs[key]
    if "steps_per_second" in run and key not in used:
        name = key.split("/", 1)[1].replace("BM_", "")
        add("engine: " + name, key, fmt_rate(run["steps_per_second"]), "steps per second")

# MCP: process start to the initialize reply, list_shortcuts round trips.
for key in order:
    run = runs[key]
    if "median_ms" in run and key not in used:
        name = key.split("/", 1)[1].replace("BM_", "").replace("/manual_time", "").replace("/iterations:", " x")
        add("mcp: " + name, key, fmt_time(run["median_ms"]), "median; p99 %s" % fmt_time(run.get("p99_ms", 0)))

headline = len(rows)
for key in order:
    if key in used:
        continue
    run = runs[key]
    program, name = key.split("/", 1)
    extra = []
    if "items_per_second" in run:
        extra.append(fmt_rate(run["items_per_second"]) + " items")
    if "bytes_per_second" in run:
        extra.append("%.1f MB/s" % (run["bytes_per_second"] / 1e6))
    add(program.replace("_bench", "") + ": " + name.replace("BM_", ""), key, fmt_time(ms(run)), ", ".join(extra))

width = max(len(r[0]) for r in rows)
fwidth = max(len(r[1]) for r in rows)
print()
print("%-*s  %*s  %s" % (width, "benchmark", fwidth, "figure", "note"))
print("%s  %s  %s" % ("-" * width, "-" * fwidth, "-" * 20))
for i, (label, figure, note) in enumerate(rows):
    if i == headline and headline < len(rows):
        print("%s  %s  %s" % ("-" * width, "-" * fwidth, "-" * 20))
    print("%-*s  %*s  %s" % (width, label, fwidth, figure, note))
EOF
