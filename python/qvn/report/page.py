"""The HTML of a report page: Jinja2 renders templates/page.html with
autoescape, and the page carries the package's static/report.css and
static/report.js inline, so it opens from the file system with no server and
nothing fetched from a network. Rows carry their numbers in data attributes;
the script sorts, filters and plays them."""

from __future__ import annotations

import functools
import json
from collections.abc import Callable, Sequence
from importlib import resources
from typing import Any

import jinja2


@functools.lru_cache(maxsize=None)
def _template() -> jinja2.Template:
    env = jinja2.Environment(
        loader=jinja2.PackageLoader("qvn.report", "templates"),
        autoescape=True,
        undefined=jinja2.StrictUndefined,
        keep_trailing_newline=True,
    )
    return env.get_template("page.html")


@functools.lru_cache(maxsize=None)
def _static(name: str) -> str:
    return resources.files("qvn.report").joinpath("static", name).read_text(encoding="utf-8")


def _number(v: Any) -> str:
    return "" if v is None else repr(float(v))


def _data(row: dict, dataset_columns: bool) -> list[tuple[str, Any]]:
    """The row's data attributes, which the script sorts and filters by."""
    attrs = [("n", row["n"]), ("number", row["number"]), ("name", row["name"].lower()),
             ("peak", _number(row["peak_dbfs"])), ("rms", _number(row["rms_dbfs"])),
             ("text", row["text"].lower())]
    if dataset_columns:
        attrs += [("split", row["split"] or ""), ("pitch", _number(row["pitch"])),
                  ("velocity", _number(row["velocity"]))]
    return attrs


def nav_pages(page: int, pages: int) -> list[int | None]:
    """The page numbers the bar links (None for a gap): near pages and the
    ends, so a 500-page report keeps a short bar."""
    items: list[int | None] = []
    for p in range(pages):
        if p in (0, pages - 1) or abs(p - page) <= 3:
            items.append(p)
        elif items[-1] is not None:
            items.append(None)
    return items


def page_html(title: str, summary: str, notices: Sequence[str], rows: Sequence[dict],
              param_values: dict[str, list[float | None]], sort_keys: Sequence[str],
              dataset_columns: bool, page: int, pages: int,
              page_name: Callable[[int], str]) -> str:
    """A whole page. `param_values` maps a parameter key to its real value in
    each row (by row number); `sort_keys` are the keys offered for sorting."""
    # "</" cannot end the script element early: JSON numbers and keys hold none.
    values_json = json.dumps(param_values, separators=(",", ":")).replace("</", "<\\/")
    return _template().render(
        title=title, summary=summary, notices=notices,
        rows=[dict(row, data=_data(row, dataset_columns)) for row in rows],
        dataset_columns=dataset_columns, sort_keys=sort_keys, values_json=values_json,
        page=page, pages=pages, nav=nav_pages(page, pages), page_name=page_name,
        css=_static("report.css"), js=_static("report.js"),
    )
