#!/usr/bin/env bash
# Installs the Debian packages kinstall needs, when missing.
#   scripts/deps.sh run    what building and running kinstall need
#   scripts/deps.sh test   that and what the tests, sanitizer and fuzz builds,
#                          the benchmarks and the format check need
#   scripts/deps.sh list run|test   prints the packages, one a line
# apt's own output goes to a log file; one line says what is being installed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
run=(cmake g++ make pkg-config libncurses-dev libpng-dev zlib1g-dev console-setup-linux)
# mtools and dosfstools: the outside peers of the disk-image tests; chromium
# loads a replay's page as a browser does; dosbox runs the real DOS programs
# of the hand-off, and nasm assembles the tests' own.
test=(libgtest-dev libgmock-dev libbenchmark-dev tmux clang libclang-rt-14-dev libgif-dev
      clang-format mtools dosfstools chromium dosbox nasm)
list=0
if [ "${1:-}" = list ]; then
  list=1
  shift
fi
case "${1:-run}" in
  run) need=("${run[@]}") ;;
  test) need=("${run[@]}" "${test[@]}") ;;
  *) echo "usage: scripts/deps.sh [list] run|test" >&2; exit 2 ;;
esac
if [ $list -eq 1 ]; then
  printf '%s\n' "${need[@]}"
  exit 0
fi
missing=()
for p in "${need[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  log="$here/build/apt.log"
  mkdir -p "$here/build"
  echo "installing ${missing[*]} (apt's output: $log)"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  if ! { "${sudo_cmd[@]}" apt-get update -qq &&
         DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
       } >"$log" 2>&1; then
    echo "apt-get could not install them; the end of $log:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
fi
