# Sourced by the checks that run against a fresh Release build in build/
# (the folder scripts/test.sh uses):
#   build_release_targets TARGET...
# configures build/ and builds the targets, with at most four jobs so that a
# check run beside others leaves the machine usable.
build_release_targets() {
  local jobs
  jobs=$(nproc 2>/dev/null || echo 2)
  [ "$jobs" -gt 4 ] && jobs=4
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build build -j "$jobs" --target "$@"
}
