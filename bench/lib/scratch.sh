# Sourced by the benchmarks that write many small files:
#   make_scratch_dir NAME
# sets `root` to tmpfs (/dev/shm) where it is writable, else to $TMPDIR or
# /tmp, and `dir` to a fresh folder NAME-XXXXXX in it, removed when the
# script exits.
make_scratch_dir() {
  root=/dev/shm
  [ -d "$root" ] && [ -w "$root" ] || root=${TMPDIR:-/tmp}
  dir=$(mktemp -d "$root/$1-XXXXXX")
  trap 'rm -rf "$dir"' EXIT
}
