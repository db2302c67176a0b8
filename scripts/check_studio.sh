#!/usr/bin/env bash
# The studio (python3 -m qvn.studio): its HTTP interface, its safety rules and
# its page driven in headless Chromium, the browser in a network namespace
# that holds nothing but the studio. Installs Debian's chromium and iproute2
# when missing. With QVN_UPDATE_SCREENSHOT=1 it rewrites
# docs/studio-screenshot.png, the picture in docs/studio.md.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/release_build.sh
prepare_release_check "chromium iproute2 python3-numpy python3-pytest python3-soundfile" \
  qvn_shared qvn-render

# Without chromium the browser test would be skipped; here it must run.
QVN_STUDIO_BROWSER=require /usr/bin/python3 -m pytest -q python/tests/test_studio.py
