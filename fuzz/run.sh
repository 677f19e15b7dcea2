#!/usr/bin/env bash
# `make fuzz`: builds the libFuzzer binaries with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every target for a bounded time, at
# most FUZZ_JOBS at once, then prints executions and findings per target.
#
#   bash fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET] [TARGET...]
#
# A target's working corpus lives in BUILD_DIR/fuzz-work/<name> (seeded from
# fuzz/corpus/<name>); a crashing input is left in BUILD_DIR/fuzz-crashes.
# Copy it into fuzz/corpus/<name>/ and commit it: the replay test then keeps
# it found. Without a usable clang, the targets are built with GCC and the
# sanitizers and driven by the replay binary's random mutation mode.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build folder}
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : $# ))
jobs=${FUZZ_JOBS:-3}
clang_version=16

case "$build" in /*) ;; *) build="$root/$build" ;; esac

# clang 14 cannot compile libstdc++ 12's <expected> (it lacks conditionally
# trivial special members); clang 16 can, but still announces the older
# concepts level, which is what hides <expected>: raise it.
clang_flags="-U__cpp_concepts -D__cpp_concepts=202002L"

have_clang() {
  command -v "clang++-$clang_version" >/dev/null 2>&1 &&
    [ -n "$(ls /usr/lib/llvm-$clang_version/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a 2>/dev/null)" ]
}

if ! have_clang; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "installing clang-$clang_version and libclang-rt-$clang_version-dev for libFuzzer"
  export DEBIAN_FRONTEND=noninteractive
  { $sudo apt-get install -y -q --no-install-recommends "clang-$clang_version" "libclang-rt-$clang_version-dev" ||
    { $sudo apt-get update -q && $sudo apt-get install -y -q --no-install-recommends \
        "clang-$clang_version" "libclang-rt-$clang_version-dev"; }; } >/dev/null 2>&1 || true
fi

# Builds with the output kept in a log that is shown only when it fails.
build_quietly() {
  mkdir -p "$build"
  if ! cmake --build "$build" -j "${JOBS:-3}" "$@" >"$build/fuzz-build.log" 2>&1; then
    tail -40 "$build/fuzz-build.log" >&2
    echo "fuzz build failed; whole log in $build/fuzz-build.log" >&2
    exit 1
  fi
}

mode=libfuzzer
if have_clang; then
  if [ ! -f "$build/build.ninja" ]; then
    CC=clang-$clang_version CXX=clang++-$clang_version cmake -S "$root" -B "$build" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVEL_SANITIZE=ON -DQUARVEL_FUZZ=ON \
      -DQUARVEL_TESTS=OFF -DQUARVEL_BENCH=OFF \
      "-DCMAKE_CXX_FLAGS=$clang_flags -fsanitize=fuzzer-no-link" \
      "-DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link" >/dev/null
  fi
  build_quietly --target fuzz_targets
else
  mode=mutate
  echo "no clang with libFuzzer here: GCC build with sanitizers and random mutations instead"
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVEL_SANITIZE=ON \
      -DQUARVEL_BENCH=OFF >/dev/null
  fi
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$root"/fuzz/*_fuzz.cc; do
    name=$(basename "$src" _fuzz.cc)
    targets+=("$name")
  done
fi
if [ "$mode" = mutate ]; then
  build_quietly --target "${targets[@]/%/_replay}"
fi

work="$build/fuzz-work"
crashes="$build/fuzz-crashes"
logs="$build/fuzz-logs"
mkdir -p "$work" "$crashes" "$logs"

run_target() {
  local name=$1 log="$logs/$1.log"
  mkdir -p "$work/$name"
  if [ "$mode" = libfuzzer ]; then
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 \
      -timeout=10 -print_final_stats=1 -artifact_prefix="$crashes/$name-" \
      "$work/$name" "$root/fuzz/corpus/$name" >"$log" 2>&1
  else
    mkdir -p "$crashes/$name"
    (cd "$crashes/$name" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/fuzz/${name}_replay" --mutate="$seconds" "$root/fuzz/corpus/$name" >"$log" 2>&1)
  fi
}

pids=()
names=()
status=()
for name in "${targets[@]}"; do
  if [ ! -d "$root/fuzz/corpus/$name" ]; then
    echo "unknown fuzz target: $name" >&2
    exit 2
  fi
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  echo "fuzzing $name for ${seconds}s"
  run_target "$name" &
  pids+=($!)
  names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then status[$i]=ok; else status[$i]=CRASH; failed=1; fi
done

printf '\n%-18s %10s %14s %8s  %s\n' target seconds executions corpus result
for i in "${!names[@]}"; do
  name=${names[$i]}
  log="$logs/$name.log"
  if [ "$mode" = libfuzzer ]; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    [ -n "$execs" ] || execs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
  else
    execs=$(sed -n 's/^mutation runs: \([0-9]*\).*/\1/p' "$log")
  fi
  corpus=$(find "$work/$name" -type f | wc -l)
  result=${status[$i]}
  if [ "$result" != ok ]; then
    artifact=$(grep -o "Test unit written to .*" "$log" | sed 's/Test unit written to //' | tail -1)
    [ -n "$artifact" ] || artifact="$crashes/$name/crash-input"
    result="CRASH: $artifact (log $log)"
  fi
  printf '%-18s %10s %14s %8s  %s\n' "$name" "$seconds" "${execs:-?}" "$corpus" "$result"
done
exit $failed
