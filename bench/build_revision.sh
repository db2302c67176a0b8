#!/usr/bin/env bash
# Builds qvn-bench against the engine of another git revision (with this
# checkout's bench sources and jobs), for `qvn-bench --compare`:
#
#   bench/build_revision.sh REV DIR
#   build/bench/qvn-bench --runs 5 --compare DIR/build/bench/qvn-bench
#
# The revision is exported with git archive into DIR/src; nothing in this
# checkout changes. A revision from before the library (no job/job_file.h)
# keeps its own bench sources, which the runner of this checkout still
# understands. Prints the path of the program it built.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: bench/build_revision.sh REV DIR" >&2
  exit 1
fi
rev=$1
dir=$2
root=$(cd "$(dirname "$0")/.." && pwd)
rm -rf "$dir/src"
mkdir -p "$dir/src"
git -C "$root" archive "$rev" | tar -x -C "$dir/src"
if [ -e "$dir/src/job/job_file.h" ]; then
  rm -rf "$dir/src/bench"
  cp -r "$root/bench" "$dir/src/bench"
fi
cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DQVN_BUILD_TESTS=OFF \
  -DQVN_BUILD_BENCH=ON > "$dir/build.log" 2>&1 || { cat "$dir/build.log" >&2; exit 1; }
cmake --build "$dir/build" -j "$(nproc 2>/dev/null || echo 2)" --target qvn-bench \
  >> "$dir/build.log" 2>&1 || { cat "$dir/build.log" >&2; exit 1; }
echo "$dir/build/bench/qvn-bench"
