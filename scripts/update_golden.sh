#!/usr/bin/env bash
# Rewrites tests/golden/hashes.txt, the stored SHA-256 of every WAV file the
# golden corpus (tests/golden/*.json) renders to. Run it only after a
# deliberate change in output, and say in the commit that updates the hashes
# why the sound changed.
#
#   scripts/update_golden.sh [QVN_RENDER]
#
# QVN_RENDER is the program to render with; by default build/qvn-render is
# built first (the build directory of scripts/test.sh).
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$PWD

if [ $# -ge 1 ]; then
  bin=$(realpath "$1")
else
  jobs=$(nproc 2>/dev/null || echo 2)
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build build -j "$jobs" --target qvn-render > /dev/null
  bin=$root/build/qvn-render
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Each job file renders into a directory of its own, so that a WAV name used
# twice in the corpus is caught instead of silently overwritten.
for job in tests/golden/*.json; do
  dir=$tmp/$(basename "$job" .json)
  mkdir "$dir"
  (cd "$dir" && "$bin" render "$root/$job" > /dev/null)
done
dups=$(find "$tmp" -name '*.wav' -printf '%f\n' | sort | uniq -d)
if [ -n "$dups" ]; then
  echo "WAV names written by more than one job:" >&2
  echo "$dups" >&2
  exit 1
fi

(cd "$tmp" && find . -name '*.wav' -exec sha256sum {} + |
  sed 's|  \./[^/]*/|  |' | sort -k 2) > tests/golden/hashes.txt
echo "tests/golden/hashes.txt: $(wc -l < tests/golden/hashes.txt) files"
