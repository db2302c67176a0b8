"""An audition page for renders and data sets.

    python3 -m qvn.report PATH... -o REPORT_DIR [--limit N] [--sample K --seed S]
                          [--page-size 200] [--copy-audio] [--workers N]

PATH is a data-set folder written by qvn-dataset, a qvn-batch results file
(--stats), a job file (rendered in memory and shown in detail, its notes and
locks on the spectrogram's time axis), WAV files, or a folder of WAV files.
REPORT_DIR gets index.html (and page-2.html, ... for more than one page),
the pictures in img/ and report.json (one record per sound: levels and
warnings). The pages need no server and fetch nothing: style and script are
inline, and each player links its WAV file by a relative path (or plays a
copy in REPORT_DIR/audio with --copy-audio; rendered jobs are always
written there).

Pictures are made only for the sounds on the pages: --sample K takes K
sounds chosen by a seeded hash of their place in the input (the same K for
the same seed), --limit N then keeps the first N.
"""

from .build import build, choose, main, page_name
from .inputs import InputError

__all__ = ["InputError", "build", "choose", "main", "page_name"]
