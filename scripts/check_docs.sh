#!/usr/bin/env bash
# Runs every block marked runnable in README.md and docs/ against a build
# (scripts/run_doc_examples.py), after installing what the examples use.
# Usage: scripts/check_docs.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
source scripts/lib/debian_packages.sh
ensure_debian_packages --no-recommends python3-numpy python3-matplotlib python3-jinja2 python3-mido python3-distributed \
  python3-soundfile pkg-config cmake
/usr/bin/python3 scripts/run_doc_examples.py --build "$build"
