#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each one for a bounded time on a copy
# of its seeds, fuzz/corpus/<name>/ for fuzz/fuzz_<name>.cpp, so the repository is never
# written. Fails when a target finds a crash; what it found is kept in build-fuzz/artifacts/.
# Usage: scripts/fuzz.sh [seconds per target, default 45]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-45}
case "$seconds" in
  '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [seconds per target]" >&2; exit 2 ;;
esac
"$here/scripts/install-deps.sh"

build=${FUZZ_BUILD_DIR:-$here/build-fuzz}
CC=clang-14 CXX=clang++-14 cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DVALTEMO_FUZZ=ON \
  -DVALTEMO_BUILD_TESTS=OFF -DVALTEMO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target fuzzers

scratch=$(mktemp -d "${TMPDIR:-/tmp}/valtemo-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
artifacts="$build/artifacts"
mkdir -p "$artifacts"

failed=()
shopt -s nullglob
for source in "$here"/fuzz/fuzz_*.cpp; do
  target=$(basename "$source" .cpp)
  name=${target#fuzz_}
  corpus="$scratch/corpus/$name"
  mkdir -p "$corpus" "$scratch/tmp/$name"
  if [ -d "$here/fuzz/corpus/$name" ]; then cp -R "$here/fuzz/corpus/$name/." "$corpus/"; fi
  log="$scratch/$name.log"
  echo "fuzz: $target, ${seconds} s"
  status=0
  # A target's own temporary files go to the scratch folder as well.
  TMPDIR="$scratch/tmp/$name" "$build/fuzz/$target" -max_total_time="$seconds" -timeout=25 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
    "$corpus" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" >&2
    echo "fuzz: $target found a crash (exit $status); its input is in $artifacts/" >&2
    failed+=("$target")
  else
    grep -E '^#[0-9]+.*DONE' "$log" || true
    grep -E '^stat::number_of_executed_units' "$log" || true
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
