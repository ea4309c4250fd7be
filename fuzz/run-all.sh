#!/usr/bin/env bash
# Runs every fuzz target of BUILD_DIR for a bounded time on a copy of its seed
# corpus; a crash, a leak, a timeout or a sanitizer report fails the run.
set -euo pipefail
build=$(cd "${1:?usage: fuzz/run-all.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
seconds=${FUZZ_SECONDS:-60}
work=$(mktemp -d /tmp/kvfuzz-XXXXXX)
trap 'rm -rf "$work"' EXIT

run() {
  local target=$1 corpus=$2 time=$3 maxlen=${4:-}
  mkdir -p "$work/$target"
  echo "== $target for ${time}s"
  (cd "$work" && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
    "$build/fuzz/$target" -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 ${maxlen:+-max_len=$maxlen} "$work/$target" "$corpus" \
      2>"$work/$target.log") || {
    tail -50 "$work/$target.log"
    echo "fuzz target $target failed" >&2
    return 1
  }
  grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$work/$target.log" || true
}

run fuzz_lzw_decode "$here/corpus/lzw" "$seconds"
run fuzz_lzw_roundtrip "$here/corpus/lzw" $(( seconds / 2 ))
# Image bytes up to the first clusters of the data area.
run fuzz_fat_image "$here/corpus/fat" $(( seconds / 2 )) 24576
