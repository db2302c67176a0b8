#!/usr/bin/env bash
# Renders with qvn.dask on a Dask LocalCluster of 4 worker processes under
# Debian's /usr/bin/python3 and checks the results against a local serial run:
# a data set in 4 shards, job arrays, written job files, and a data set during
# which one worker process is killed in the middle of a task.
#   scripts/check_dask.sh [BIN_DIR]     (default: $QVN_BIN_DIR, else build)
# BIN_DIR holds qvn-dataset; the module qvn is imported from $QVN_PYTHONPATH
# (default: python). Installs python3-distributed with apt-get when missing.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$PWD
bin=$(realpath "${1:-${QVN_BIN_DIR:-build}}")
[ -x "$bin/qvn-dataset" ] || { echo "check_dask: $bin/qvn-dataset: not found or not executable" >&2; exit 2; }
source scripts/lib/debian_packages.sh
ensure_debian_packages python3-distributed python3-numpy

work=$(mktemp -d /tmp/qvn-dask.XXXXXX)
trap 'rm -rf "$work"' EXIT
export PYTHONPATH=${QVN_PYTHONPATH:-$root/python}
# The library of BIN_DIR, unless one is named already.
[ -n "${QVN_LIBRARY:-}" ] || [ ! -f "$bin/libqvn.so" ] || export QVN_LIBRARY=$bin/libqvn.so
# Dask may print a harmless AssertionError traceback while shutting down, so
# the run is judged by the file the driver writes when everything matched.
timeout 900 /usr/bin/python3 "$root/scripts/check_dask.py" "$bin" "$work" || true
[ -f "$work/identical" ] || { echo "check_dask: FAILED" >&2; exit 1; }
echo "check_dask: all results identical"
