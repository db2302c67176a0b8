#!/usr/bin/env bash
# The library as an outside program sees it. Installs the build into a
# temporary prefix (checking the presets and qvn_presets_dir there), builds tests/consumer/consumer.c against it once through
# pkg-config and once through find_package(qvn), and checks that both render
# the example job to the same file as qvn-render; the static library from a
# C-only CMake project; every man page through man -l. Then builds the Debian
# package with CPack, installs it with dpkg, runs /usr/bin/qvn-render
# --version, checks its man pages and copyright file and removes the package
# again (skipped when not root).
# Usage: scripts/check_install.sh [BUILD_DIR]   (default: build)
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "${1:-build}" && pwd)

source scripts/lib/debian_packages.sh
ensure_debian_packages pkg-config man-db groff-base

# Every man page renders (man -l prints nothing on standard error then).
check_man_pages() {
  local page out
  for page in qvn-render qvn-batch qvn-dataset qvn-studio; do
    out=$(MANWIDTH=80 man -l "$1/$page.1" 2>&1 > /dev/null) && [ -z "$out" ] ||
      { echo "$2: man -l $1/$page.1 fails: $out" >&2; exit 1; }
  done
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qvn-install-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" > /dev/null
for f in bin/qvn-render bin/qvn-batch bin/qvn-dataset lib/libqvn.so lib/libqvn.a include/qvn/qvn.h lib/pkgconfig/qvn.pc \
         lib/cmake/qvn/qvnConfig.cmake share/doc/qvn/copyright share/doc/qvn/README.md; do
  [ -e "$prefix/$f" ] || { echo "install: $f is missing" >&2; exit 1; }
done
check_man_pages "$prefix/share/man/man1" install

# The presets, and the installed library says where they are.
presets=$(cd presets && find . -name '*.json' | sort)
[ "$(cd "$prefix/share/qvn/presets" && find . -name '*.json' | sort)" = "$presets" ] ||
  { echo "install: share/qvn/presets does not hold the presets" >&2; exit 1; }
found=$(QVN_LIBRARY=$prefix/lib/libqvn.so /usr/bin/python3 -c \
  'import ctypes, os, sys; f = ctypes.CDLL(os.environ["QVN_LIBRARY"]).qvn_presets_dir
f.restype = ctypes.c_char_p; print(f().decode())')
[ "$found" = "$prefix/share/qvn/presets" ] ||
  { echo "install: qvn_presets_dir gave '$found', not $prefix/share/qvn/presets" >&2; exit 1; }

job=$root/examples/default_note.json
(cd "$tmp" && "$prefix/bin/qvn-render" render "$job" > /dev/null && mv default_note.wav expected.wav)

# pkg-config finds the prefix from the file's own place.
PKG_CONFIG_PATH=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH
cc -std=c99 -Wall -Wextra -Werror -o "$tmp/consumer-pc" tests/consumer/consumer.c \
  $(pkg-config --cflags --libs qvn) -lm
LD_LIBRARY_PATH=$prefix/lib "$tmp/consumer-pc" "$job" "$tmp/pc.wav"
cmp "$tmp/expected.wav" "$tmp/pc.wav"

cmake -S tests/consumer -B "$tmp/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$tmp/consumer-build" > /dev/null
"$tmp/consumer-build/consumer" "$job" "$tmp/cmake.wav"
cmp "$tmp/expected.wav" "$tmp/cmake.wav"
"$tmp/consumer-build/consumer_static" "$job" "$tmp/static.wav"
cmp "$tmp/expected.wav" "$tmp/static.wav"
echo "install: consumer built through pkg-config and find_package (shared, and static from a C-only project) renders as qvn-render does"

if [ "$(id -u)" != 0 ]; then
  echo "package: skipped (dpkg -i needs root)"
  exit 0
fi
(cd "$build" && cpack -G DEB -B "$tmp/package" > /dev/null)
deb=$(ls "$tmp"/package/qvn_*.deb)
if dpkg -s qvn > /dev/null 2>&1; then
  echo "package: a qvn package is already installed; not touching it" >&2
  exit 1
fi
dpkg -i "$deb" > /dev/null
trap 'dpkg -r qvn > /dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
expected='{"uid": "quilvane.engine", "version": 1, "values": 59, "state_bytes": 33696}'
[ "$(/usr/bin/qvn-render --version)" = "$expected" ] ||
  { echo "package: /usr/bin/qvn-render --version printed something else" >&2; exit 1; }
[ -e /usr/include/qvn/qvn.h ] && [ -e /usr/lib/pkgconfig/qvn.pc ] ||
  { echo "package: header or pkg-config file missing" >&2; exit 1; }
[ -e /usr/share/doc/qvn/copyright ] && [ -e /usr/share/doc/qvn/README.md ] ||
  { echo "package: /usr/share/doc/qvn/copyright or README.md missing" >&2; exit 1; }
check_man_pages /usr/share/man/man1 package
[ "$(cd /usr/share/qvn/presets && find . -name '*.json' | sort)" = "$presets" ] ||
  { echo "package: /usr/share/qvn/presets does not hold the presets" >&2; exit 1; }
dpkg -r qvn > /dev/null
[ ! -e /usr/bin/qvn-render ] || { echo "package: removal left /usr/bin/qvn-render" >&2; exit 1; }
echo "package: $(basename "$deb") installs, runs and removes cleanly"
