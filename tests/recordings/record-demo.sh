#!/usr/bin/env bash
# Records the demo's three kept runs in a real terminal (tmux) with
# kinstall --record, then keeps the screens their replay shows as the ones
# every later replay must match.  Run it again when a screen changes on
# purpose; ctest replays the recordings against what it keeps.
# Usage: tests/recordings/record-demo.sh [BUILD_DIR]   (default: ./build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
exe="$build/kinstall"
[ -x "$exe" ] || { echo "record-demo: no kinstall in $build" >&2; exit 2; }
session="kv-record-$$"
work=$(mktemp -d)
trap 'tmux kill-session -t "$session" 2>/dev/null || true; rm -rf "$work"' EXIT

# Waits until the pane shows a text (the PC's screen as the terminal draws it).
await() {
  for _ in $(seq 1 300); do
    if tmux capture-pane -p -J -t "$session" | grep -qF -- "$1"; then
      return 0
    fi
    sleep 0.05
  done
  echo "record-demo: the screen never showed: $1" >&2
  tmux capture-pane -p -t "$session" >&2
  exit 1
}

# One run: its name, kinstall's options, then pairs of (text to wait for, keys).
record() {
  local name=$1 options=$2
  shift 2
  tmux new-session -d -s "$session" -x 80 -y 26 \
    "cd $work && TMPDIR=$work XDG_DATA_HOME=$work $exe --demo $options --record $here/$name.keys; sleep 30"
  while [ $# -gt 0 ]; do
    await "$1"
    tmux send-keys -t "$session" "$2"
    shift 2
  done
  await "Exit status"
  tmux kill-session -t "$session"
  rm -rf "${here:?}/$name"
  mkdir -p "$here/$name"
  (cd "$work" && "$exe" --replay "$here/$name.keys" --snapshots "$here/$name" >/dev/null 2>&1) || true
  echo "record-demo: $name: $(ls "$here/$name" | wc -l) screens kept"
}

road=("Press Enter to begin the installation" Enter
      "C:\\KVNIMBRA" Enter
      "Modify files?" Enter
      "Press Enter to copy files" Enter
      "Installation Disk #2" C-F4
      "A: disk 2 of 2" Enter
      "Installation Disk #1" C-F4
      "A: disk 1 of 2" Enter
      "Press Enter to begin test" Enter)
record colour-large "" "${road[@]}" "successfully completed" Enter
record mono-small "--mono --demo-set small" "${road[@]}" "successfully completed" Enter
record fail-large "--hardware-test fail" "${road[@]}" "WARNING" Enter
