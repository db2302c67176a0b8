#!/usr/bin/python3
"""Runs every code block marked runnable in README.md and docs/*.md, after
checking that every relative link of those pages names a file that exists.

A block fenced as ```sh runnable runs in bash (set -euo pipefail); one fenced
as ```python runnable runs in Debian's Python (/usr/bin/python3) with the
source tree's python/ on PYTHONPATH. The blocks of one page run in order, in
one fresh temporary folder that holds a link to every top-level entry of the
source tree (examples/, python/, scripts/, ...) and `build` pointing at the
build folder, so a block reads its inputs as a reader in the source tree
would and writes only into the temporary folder. A block that fails stops
the run with the page, the line and the block's output.

    /usr/bin/python3 scripts/run_doc_examples.py [--build BUILD] [--list] [PAGE.md...]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
FENCE = re.compile(r"^```(sh|python) runnable\s*$")


def blocks(page):
    """(line, language, code) for each runnable block of the page."""
    found, lines = [], page.read_text().split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if m is None:
            i += 1
            continue
        start, body = i + 1, []
        i += 1
        while i < len(lines) and not lines[i].startswith("```"):
            body.append(lines[i])
            i += 1
        if i == len(lines):
            sys.exit(f"{page}:{start}: runnable block without its closing fence")
        found.append((start, m.group(1), "\n".join(body) + "\n"))
        i += 1
    return found


LINK = re.compile(r"\]\(([^)#\s]+)(?:#[^)]*)?\)")


def broken_links(page):
    """Relative links of the page whose file does not exist."""
    text = page.read_text()
    return [m.group(1) for m in LINK.finditer(text)
            if "://" not in m.group(1) and not (page.parent / m.group(1)).exists()]


def folder_for(build):
    work = Path(tempfile.mkdtemp(prefix="qvn-doc-"))
    for entry in SOURCE.iterdir():
        if entry.name in (".git", "build") or entry.name.startswith("build-"):
            continue
        (work / entry.name).symlink_to(entry)
    (work / "build").symlink_to(build)
    return work


def run_page(page, build):
    """The number of blocks run, or None when one failed."""
    found = blocks(page)
    if not found:
        return 0
    work = folder_for(build)
    env = dict(os.environ, PYTHONPATH=str(work / "python"), PYTHONDONTWRITEBYTECODE="1")
    try:
        for line, language, code in found:
            where = f"{page.relative_to(SOURCE)}:{line}"
            if language == "sh":
                command = ["bash", "-c", "set -euo pipefail\n" + code]
            else:
                command = ["/usr/bin/python3", "-c", code]
            started = time.monotonic()
            done = subprocess.run(command, cwd=work, env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, errors="replace")
            seconds = time.monotonic() - started
            if done.returncode != 0:
                sys.stderr.write(f"run_doc_examples: {where}: status {done.returncode}\n"
                                 f"--- block ---\n{code}--- output ---\n{done.stdout}\n")
                return None
            print(f"run_doc_examples: {where}: ok ({seconds:.1f} s)")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return len(found)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0], allow_abbrev=False)
    parser.add_argument("--build", default=str(SOURCE / "build"),
                        help="the CMake build folder (default: build)")
    parser.add_argument("--list", action="store_true", help="list the blocks, run nothing")
    parser.add_argument("pages", nargs="*", help="pages to run (default: README.md and docs/*.md)")
    args = parser.parse_args()
    pages = [Path(p).resolve() for p in args.pages] or \
        [SOURCE / "README.md"] + sorted((SOURCE / "docs").glob("*.md"))
    if args.list:
        for page in pages:
            for line, language, _ in blocks(page):
                print(f"{page.relative_to(SOURCE)}:{line}: {language}")
        return 0
    broken = [f"{page.relative_to(SOURCE)}: {link}" for page in pages for link in broken_links(page)]
    if broken:
        sys.stderr.write("run_doc_examples: links to files that do not exist:\n  " +
                         "\n  ".join(broken) + "\n")
        return 1
    build = Path(args.build).resolve()
    if not (build / "qvn-render").is_file():
        sys.exit(f"run_doc_examples: {build}/qvn-render: not built")
    total = 0
    for page in pages:
        ran = run_page(page, build)
        if ran is None:
            return 1
        total += ran
    print(f"run_doc_examples: {total} blocks ran")
    return 0


if __name__ == "__main__":
    sys.exit(main())
