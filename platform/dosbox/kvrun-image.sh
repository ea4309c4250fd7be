#!/usr/bin/env bash
# Assembles kvrun.asm and writes its bytes into kvrun_image.cpp, so that
# kinstall carries the helper without needing nasm.  Run it after changing
# kvrun.asm; the tests check that the two agree.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
nasm -f bin -o "$tmp" "$here/kvrun.asm"
{
  echo "// The KVRUN helper as nasm assembles kvrun.asm (kvrun-image.sh writes this file)."
  echo "#include \"platform/dosbox/kvrun_image.h\""
  echo ""
  echo "namespace dosbox {"
  echo ""
  echo "const unsigned char KVRUN_IMAGE[] = {"
  od -An -v -tx1 "$tmp" | sed 's/ *$//; s/ \([0-9a-f][0-9a-f]\)/0x\1, /g; s/, $/,/; s/^/    /'
  echo "};"
  echo "const size_t KVRUN_IMAGE_SIZE = sizeof KVRUN_IMAGE;"
  echo ""
  echo "}  // namespace dosbox"
} >"$here/kvrun_image.cpp"
