#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ in build-fuzz/ and runs each for a
# bounded time, all at once: scripts/fuzz.sh [SECONDS], 60 by default.
# Fails when a target finds a crash, a hang, a leak or undefined behaviour;
# the input that did it is left in build-fuzz/artifacts/<target>/.
# New inputs found are kept in build-fuzz/corpus/<target>/ for the next run;
# the seeds in fuzz/corpus/<target>/ and the tokens in fuzz/<target>.dict are
# only read.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/debian_packages.sh
seconds=${1:-60}
jobs=$(nproc 2>/dev/null || echo 2)

# True when clang++ can build and link a program with the given sanitizers.
can_link() {
    local dir
    dir=$(mktemp -d)
    printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
        'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' >"$dir/t.cpp"
    local ok=0
    clang++ "-fsanitize=$1" "$dir/t.cpp" -o "$dir/t" >/dev/null 2>&1 || ok=1
    rm -rf "$dir"
    return $ok
}

if ! command -v clang++ >/dev/null 2>&1 || ! can_link fuzzer,address,undefined; then
    echo "installing clang and its fuzzer and sanitizer runtimes" >&2
    ensure_debian_packages clang libclang-rt-dev
    can_link fuzzer,address,undefined
fi

build=build-fuzz
CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQVN_FUZZ=ON -DQVN_BUILD_TESTS=OFF
cmake --build "$build" -j "$jobs" --target json_fuzz json_text_fuzz render_fuzz

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# run TARGET MAX_LEN: fuzzes TARGET for $seconds into its log.
run() {
    local target=$1 max_len=$2
    mkdir -p "$build/corpus/$target" "$build/artifacts/$target"
    # -close_fd_mask=2 silences the program's own messages; reports still show.
    "$build/fuzz/$target" "$build/corpus/$target" "fuzz/corpus/$target" \
        -max_total_time="$seconds" -max_len="$max_len" -timeout=20 -rss_limit_mb=2048 \
        -dict="fuzz/$target.dict" -close_fd_mask=2 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$target/" >"$build/$target.log" 2>&1
}

status=0
declare -A pids
run json_fuzz 65536 &
pids[json_fuzz]=$!
run json_text_fuzz 4096 &
pids[json_text_fuzz]=$!
run render_fuzz 8192 &
pids[render_fuzz]=$!
for target in json_fuzz json_text_fuzz render_fuzz; do
    if wait "${pids[$target]}"; then
        echo "$target: no failure in ${seconds} s ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$target.log" | grep -o '[0-9]*$') runs)"
    else
        status=1
        echo "$target: FAILED, see $build/$target.log and $build/artifacts/$target/" >&2
        tail -n 60 "$build/$target.log" >&2
    fi
done
exit $status
