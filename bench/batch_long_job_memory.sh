#!/usr/bin/env bash
# qvn-batch's peak memory for one long job in each output path: plain float
# (streamed as qvn-render writes it), flac16 (streamed, shaped and encoded
# chunk by chunk) and flac16 normalised (the whole sound held for its peak).
# A benchmark, not a test: it reports and never fails on the figures.
#   bench/batch_long_job_memory.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-3600}
batch="$PWD/$build/qvn-batch"
[ -x "$batch" ] || { echo "build qvn-batch first ($batch)" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One note held for the whole job at 48 kHz, 60 bpm: a beat is a second.
cat > "$tmp/long.json" <<JSON
{"out": "long.wav", "rate": 48000, "bpm": 60, "beats": $seconds,
 "values": {"osc1_type": 1, "flt_cutoff": 2000},
 "notes": [{"pitch": 45, "start": 0, "duration": $seconds}]}
JSON

echo "one ${seconds}-second stereo job at 48 kHz: peak resident memory"
for options in "--format wav-float" "--format flac16" "--format flac16 --normalize-peak -1"; do
  rm -f "$tmp"/long.*av "$tmp"/long.flac
  # shellcheck disable=SC2086
  kb=$(cd "$tmp" && /usr/bin/time -f %M "$batch" --workers 1 $options long.json 2>&1 >/dev/null | tail -1)
  printf '  %-40s %8.1f MiB\n' "$options" "$(echo "$kb / 1024" | bc -l)"
done
