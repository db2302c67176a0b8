#!/usr/bin/env bash
# Output must not depend on the compiler, the optimisation level or the
# lane kernels chosen at run time: builds qvn-render with g++ -O2, clang++ -O2
# and g++ -O0 (each in build-det/<name>), renders the golden corpus
# (tests/golden/*.json) with each, once on the kernels the processor selects
# and once with QVN_SIMD=baseline, and fails unless every WAV file is
# byte-identical across the six renders, listing the files that differ.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
builds=(gcc-O2 clang-O2 gcc-O0)

# name compiler build-type: only the program, without tests or benchmarks.
# The Debug type's flags are replaced by a bare -O0 (no -g needed) and the
# common flags are emptied, so the project's -ffp-contract=off and the build
# type's optimisation level are the only code-generation flags.
build() {
  local name=$1 cxx=$2 type=$3 dir=build-det/$1
  cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE="$type" \
    -DCMAKE_CXX_FLAGS= -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DQVN_BUILD_TESTS=OFF -DQVN_BUILD_BENCH=OFF > "$dir.log" 2>&1 ||
    { cat "$dir.log" >&2; return 1; }
  cmake --build "$dir" -j "$jobs" --target qvn-render >> "$dir.log" 2>&1 ||
    { cat "$dir.log" >&2; return 1; }
}

# Every compile command of a build must carry its level and -ffp-contract=off
# and no other optimisation level.
check_flags() {
  local name=$1 level=$2 db=build-det/$1/compile_commands.json
  local commands
  commands=$(grep '"command"' "$db")
  if [ -z "$commands" ] ||
    echo "$commands" | grep -v -- "-ffp-contract=off" | grep -q . ||
    echo "$commands" | grep -v -- " $level " | grep -q . ||
    echo "$commands" | grep -oE -- " -O[^ ]*" | grep -vx -- " $level" | grep -q .; then
    echo "$name: compile commands do not build with exactly $level -ffp-contract=off" >&2
    return 1
  fi
}

mkdir -p build-det
build gcc-O2 g++ Release
build clang-O2 clang++ Release
build gcc-O0 g++ Debug
check_flags gcc-O2 -O2
check_flags clang-O2 -O2
check_flags gcc-O0 -O0

# A render's name is <build> (selected kernels) or <build>-baseline.
renders=()
for name in "${builds[@]}"; do
  for path in selected baseline; do
    render=$name
    simd=
    if [ $path = baseline ]; then
      render=$name-baseline
      simd=baseline
    fi
    renders+=("$render")
    out=build-det/golden/$render
    rm -rf "$out"
    for job in tests/golden/*.json; do
      mkdir -p "$out/$(basename "$job" .json)"
      (cd "$out/$(basename "$job" .json)" &&
        QVN_SIMD=$simd "$root/build-det/$name/qvn-render" render "$root/$job" > /dev/null) ||
        { echo "$render: rendering $job failed" >&2; exit 1; }
    done
  done
done

reference=build-det/golden/${renders[0]}
files=$(cd "$reference" && find . -name '*.wav' | sort)
status=0
if [ -z "$files" ]; then
  echo "the golden corpus rendered no WAV files" >&2
  exit 1
fi
for name in "${renders[@]:1}"; do
  other=build-det/golden/$name
  if [ "$files" != "$(cd "$other" && find . -name '*.wav' | sort)" ]; then
    echo "${renders[0]} and $name wrote different sets of files" >&2
    status=1
  fi
  for f in $files; do
    if ! cmp -s "$reference/$f" "$other/$f"; then
      echo "differs: ${f#./} (${renders[0]} vs $name)" >&2
      status=1
    fi
  done
done
if [ $status -eq 0 ]; then
  echo "determinism: $(echo "$files" | wc -l) WAV files byte-identical across ${renders[*]}"
fi
exit $status
