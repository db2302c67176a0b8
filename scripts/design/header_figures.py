"""What the design scripts share: a header's comment prose, and the report
of the figures it states."""

import re
import sys


def prose(header_text):
    """The header's comments joined into running text, so a figure that wraps
    across comment lines is found by one pattern."""
    return re.sub(r"\n//\s*", " ", header_text)


def report(checks, what, check):
    """Prints each (figure, holds) pair; with `check`, 1 (and a line on
    standard error naming `what`) unless every figure holds, else 0."""
    ok = True
    for figure, holds in checks:
        print(f"header: {figure}: {'holds' if holds else 'DOES NOT HOLD'}")
        ok &= bool(holds)
    if check and not ok:
        print(f"{what}: the design does not reproduce the header", file=sys.stderr)
        return 1
    return 0
