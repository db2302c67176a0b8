#!/usr/bin/env bash
# The golden corpus (tests/golden/*.json) must render to the stored hashes
# (tests/golden/hashes.txt) on every machine, because the engine computes
# its transcendental functions itself instead of taking the C library's,
# whose code (and last bits) depend on the processor. Renders the corpus
#   - natively, on the lane kernels the processor selects;
#   - natively on the baseline (SSE2) kernels (QVN_SIMD=baseline);
#   - as on a processor without FMA or AVX2: glibc's tunables hide them, and
#     the C library then takes the code such a processor gets;
#   - cross-compiled for aarch64 (g++-aarch64-linux-gnu) and run under
#     qemu-user;
# and fails unless every render gives every stored hash, listing the files
# that differ. g++ -O0 and clang++ are scripts/check_determinism.sh's part.
#
#   scripts/check_portability.sh [BUILD_DIR]
#
# BUILD_DIR holds the native qvn-render (default build, made if missing);
# the aarch64 build goes to build-aarch64.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}

source scripts/lib/debian_packages.sh
ensure_debian_packages --no-recommends g++-aarch64-linux-gnu qemu-user

if [ ! -x "$build/qvn-render" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build "$build" -j2 --target qvn-render > /dev/null
fi
native=$(realpath "$build/qvn-render")

# Only the program, two jobs at a time: the check stays cheap.
cross=build-aarch64
mkdir -p "$cross"
log=$cross/check-portability.log
cmake -S . -B "$cross" -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Linux \
  -DCMAKE_SYSTEM_PROCESSOR=aarch64 -DCMAKE_C_COMPILER=aarch64-linux-gnu-gcc \
  -DCMAKE_CXX_COMPILER=aarch64-linux-gnu-g++ -DQVN_BUILD_TESTS=OFF -DQVN_BUILD_BENCH=OFF \
  > "$log" 2>&1 || { cat "$log" >&2; exit 1; }
cmake --build "$cross" -j2 --target qvn-render >> "$log" 2>&1 ||
  { cat "$log" >&2; exit 1; }
arm=$(realpath "$cross/qvn-render")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# render NAME COMMAND...: the corpus's hashes, one line per WAV file.
render() {
  local name=$1 out=$tmp/$1 job dir
  shift
  for job in tests/golden/*.json; do
    dir=$out/$(basename "$job" .json)
    mkdir -p "$dir"
    (cd "$dir" && "$@" render "$root/$job" > /dev/null)
  done
  (cd "$out" && find . -name '*.wav' -exec sha256sum {} + | sed 's|  \./[^/]*/|  |' |
    sort -k 2) > "$tmp/$name.txt"
}

render native "$native"
render baseline env QVN_SIMD=baseline "$native"
render no-fma env GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA,-AVX,-FMA4 "$native"
render aarch64 qemu-aarch64 -L /usr/aarch64-linux-gnu "$arm"

status=0
total=$(wc -l < tests/golden/hashes.txt)
for name in native baseline no-fma aarch64; do
  differ=$(comm -13 <(sort tests/golden/hashes.txt) <(sort "$tmp/$name.txt") | awk '{print $2}')
  count=$(echo -n "$differ" | grep -c . || true)
  echo "$name: $count of $total files differ from tests/golden/hashes.txt"
  if [ "$count" -ne 0 ] || [ "$(wc -l < "$tmp/$name.txt")" -ne "$total" ]; then
    echo "$differ" | sed 's/^/  /' >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "portability: the golden corpus renders alike natively, without FMA and on aarch64"
exit $status
