#!/usr/bin/env bash
# House rules a machine can check: every C and C++ file is formatted as
# .clang-format says, no C-library transcendental function is called below
# the front ends, and includes point down the layers only
# (dsp <- engine <- job <- dataset <- front ends; json <- output <- job; and
# output -> dsp/math.h alone: levels and normalisation gains take the
# engine's own log10 and pow, so that they are the same bits on every
# machine as the samples they measure and scale).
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
        git grep -n -E '#include "(dsp|engine|job|dataset|cli|capi|apps|qvn)/' -- 'output/' |
          grep -v -E '#include "dsp/math\.h"' || true
        git grep -n -E '#include "(dsp|engine|job|output|dataset|cli|capi|apps|qvn)/' -- 'json/' || true; } )
if [ -n "$up" ]; then
  echo "includes that point up a layer:" >&2
  echo "$up" >&2
  status=1
fi
# The engine computes its transcendental functions itself (dsp/math.h): the
# C library's sin, exp, pow ... pick their code by CPU, so their last bits
# differ between machines. sqrt, fabs, floor and the like are exact and stay.
libm=$(git grep -n -E '\b(sin|cos|tan|exp|log|pow|cbrt|hypot|erf|gamma)' -- dsp engine job dataset output \
         ':!dsp/math.h' ':!dsp/math.cpp' ':!dsp/math_tables.h' |
       perl -ne 'my ($where, $code) = /^([^:]+:\d+:)(.*)$/ or next; $code =~ s{//.*}{};
         print "$where$code\n" if $code =~ /(?<![\w:.>])(?:std::|::)?(?:a?sinh?|a?cosh?|a?tanh?|atan2|exp|exp2|exp10|expm1|log|log2|log10|log1p|logb|pow|cbrt|hypot|erfc?|[lt]gamma|c(?:exp|log|pow|sin|cos|tan))[fl]?\s*\(/' || true)
if [ -n "$libm" ]; then
  echo "C-library transcendental calls (use dsp/math.h):" >&2
  echo "$libm" >&2
  status=1
fi
[ $status -eq 0 ] && echo "style: formatting, include direction and own math clean"
exit $status
