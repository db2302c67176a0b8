#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang, any undefined behaviour fatal) in build-asan/ and runs it with ctest.
# Installs clang and its sanitizer runtimes first when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/debian_packages.sh
jobs=$(nproc 2>/dev/null || echo 2)

# True when clang++ can build and link a program with the given sanitizers.
can_link() {
    local dir
    dir=$(mktemp -d)
    echo 'int main() { return 0; }' >"$dir/t.cpp"
    local ok=0
    clang++ "-fsanitize=$1" "$dir/t.cpp" -o "$dir/t" >/dev/null 2>&1 || ok=1
    rm -rf "$dir"
    return $ok
}

if ! command -v clang++ >/dev/null 2>&1 || ! can_link address,undefined; then
    echo "installing clang and its sanitizer runtimes" >&2
    ensure_debian_packages clang libclang-rt-dev
    can_link address,undefined
fi

build=build-asan
CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQVN_SANITIZE=ON
cmake --build "$build" -j "$jobs"

# A sanitizer report ends the process with status 86, which no test expects
# (the program's own failures are status 1); leaks count as failures too.
export ASAN_OPTIONS=detect_leaks=1:exitcode=86:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=86
ctest --test-dir "$build" --output-on-failure -j "$jobs"
