#!/usr/bin/env bash
# The audition page (python3 -m qvn.report): its tests, with the pages loaded
# in headless Chromium from the file system with the network off. Installs
# Debian's chromium and python3-matplotlib when missing (about 50 s with the
# package lists' update, on a fast mirror). With QVN_UPDATE_SCREENSHOT=1 it
# rewrites docs/report-screenshot.png, the picture in the README.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/release_build.sh
prepare_release_check "chromium python3-matplotlib python3-numpy python3-pytest python3-jinja2" \
  qvn_shared qvn-render

# Without chromium the browser test would be skipped; here it must run.
QVN_REPORT_BROWSER=require /usr/bin/python3 -m pytest -q python/tests/test_report.py
