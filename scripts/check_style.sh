#!/usr/bin/env bash
# House rules a machine can check: every C and C++ file is formatted as
# .clang-format says, and includes point down the layers only
# (dsp <- engine <- job <- dataset <- front ends; json <- output <- job).
# The build enforces the layers too (each layer sees only its own include
# root); this names the offending lines directly.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/debian_packages.sh
command -v clang-format > /dev/null || ensure_debian_packages clang-format
status=0
if ! git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror 2> /tmp/qvn-format.$$; then
  grep -E '^[^ ].*(warning|error):' /tmp/qvn-format.$$ | cut -d: -f1 | sort -u |
    sed 's/^/not formatted (clang-format -i): /' >&2
  status=1
fi
rm -f /tmp/qvn-format.$$

up=$( { git grep -n -E '#include "(engine|job|json|output|dataset|cli|capi|apps|qvn)/' -- 'dsp/' || true
        git grep -n -E '#include "(job|json|output|dataset|cli|capi|apps|qvn)/' -- 'engine/' || true
        git grep -n -E '#include "(dataset|cli|capi|apps|qvn)/' -- 'job/' || true
        git grep -n -E '#include "(cli|capi|apps|qvn)/' -- 'dataset/' || true
        git grep -n -E '#include "(dsp|engine|job|dataset|cli|capi|apps|qvn)/' -- 'output/' || true
        git grep -n -E '#include "(dsp|engine|job|output|dataset|cli|capi|apps|qvn)/' -- 'json/' || true; } )
if [ -n "$up" ]; then
  echo "includes that point up a layer:" >&2
  echo "$up" >&2
  status=1
fi
[ $status -eq 0 ] && echo "style: formatting and include direction clean"
exit $status
