#!/usr/bin/env bash
# The Python module's tests (python/tests) with Debian's interpreter, against
# a fresh build of libqvn and qvn-render in build/ (the folder scripts/test.sh
# uses). Installs the Debian packages it needs when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

# pip's build of the package (pip install --no-build-isolation) needs
# setuptools and wheel from Debian; the rest is what the module and its
# tests import (soundfile reads the PCM and FLAC files; torch batches data
# sets in a DataLoader; libsndfile1-dev builds qvn-dataset, which the tests
# run).
source scripts/lib/release_build.sh
prepare_release_check "python3-numpy python3-pytest python3-jinja2 python3-mido python3-venv python3-setuptools
python3-wheel python3-soundfile libsndfile1-dev pkg-config python3-torch" \
  qvn_shared qvn-render qvn-dataset qvn-batch

# Status 5 (no tests collected) is a failure like any other nonzero status.
/usr/bin/python3 -m pytest -q python/tests
