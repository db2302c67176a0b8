"""What the design scripts share: the command line, a header's comment
prose, and the report of the figures it states."""

import argparse
import pathlib
import re
import sys


def header_text(doc, default_header, check_help):
    """Parses the command line of a design script (whose docstring is `doc`):
    (the text of the header it names, or of `default_header`, whether --check
    was given)."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--check", action="store_true", help=check_help)
    parser.add_argument("header", nargs="?", default=str(default_header))
    args = parser.parse_args()
    return pathlib.Path(args.header).read_text(), args.check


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
