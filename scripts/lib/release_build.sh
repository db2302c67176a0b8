# Sourced by the checks that run against a fresh Release build in build/
# (the folder scripts/test.sh uses):
#   prepare_release_check "PACKAGE..." TARGET...
# installs the Debian packages that are missing (without their
# recommendations), configures build/ and builds the targets, with at most
# four jobs so that a check run beside others leaves the machine usable.
source scripts/lib/debian_packages.sh

prepare_release_check() {
  local jobs packages=$1
  shift
  # The list is words: one package a word.
  # shellcheck disable=SC2086
  ensure_debian_packages --no-recommends $packages
  jobs=$(nproc 2>/dev/null || echo 2)
  [ "$jobs" -gt 4 ] && jobs=4
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build build -j "$jobs" --target "$@"
}
