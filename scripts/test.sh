#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
# Formatting and the direction of includes first: they take a second.
./scripts/check_style.sh
# qvn-batch and qvn-dataset write PCM and FLAC through libsndfile and parse
# their command lines with CLI11, and the library hashes with libcrypto
# (found with pkg-config); scdoc makes the man pages: installed from Debian
# when missing. The filter design scripts that ctest runs need SciPy and mpmath.
source scripts/lib/debian_packages.sh
ensure_debian_packages --no-recommends libsndfile1-dev libcli11-dev libssl-dev pkg-config scdoc \
  python3-scipy python3-mpmath
# The accuracy check of the engine's transcendental functions (ctest
# MathAccuracy) compares them with MPFR.
ensure_debian_packages --no-recommends libmpfr-dev
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQVN_REQUIRE_APPS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"
# The installed library as an outside program uses it (pkg-config, find_package,
# the Debian package).
./scripts/check_install.sh build
# The Python module with Debian's interpreter.
./scripts/check_python.sh
# Every block marked runnable in README.md and docs/, so no example breaks silently.
./scripts/check_docs.sh build
# The audition page (python3 -m qvn.report) in headless Chromium with the network off.
./scripts/check_report.sh
# The studio (python3 -m qvn.studio): its HTTP interface and safety rules, and
# its page in headless Chromium with nothing but the studio on the network.
./scripts/check_studio.sh
# Sharded runs on a real one-node Slurm cluster (array jobs, a failing task
# resubmitted alone) and on a Dask LocalCluster (a worker killed mid-task) must
# equal one local run byte for byte. Each installs its Debian packages when missing.
./scripts/check_slurm.sh build
./scripts/check_dask.sh build
# The golden corpus must render byte for byte alike with g++ -O2, clang++ -O2 and g++ -O0,
./scripts/check_determinism.sh
# and to the stored hashes without FMA and AVX2 and on aarch64 (under qemu-user).
./scripts/check_portability.sh build
# The whole suite again under AddressSanitizer and UBSan, then a short fuzz run
# of the JSON reader and of whole renders (longer runs: see the README).
./scripts/check_sanitizers.sh
./scripts/fuzz.sh "${QVN_FUZZ_SECONDS:-30}"
