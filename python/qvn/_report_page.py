"""The HTML of a report page, with its style and script inline, so a page
opens from the file system with no server and nothing fetched from a
network. Rows carry their numbers in data attributes; the script sorts,
filters and plays them."""

import html
import json

CSS = """
:root { font: 13px/1.35 system-ui, sans-serif; color: #1d1d1f; background: #f6f6f4; }
body { margin: 0 16px 40px; }
header { display: flex; flex-wrap: wrap; gap: 4px 18px; align-items: baseline; margin: 12px 0 6px; }
h1 { font-size: 18px; margin: 0; }
nav a, nav b { margin-right: 6px; }
.controls { position: sticky; top: 0; z-index: 2; background: #f6f6f4; padding: 6px 0;
  display: flex; flex-wrap: wrap; gap: 8px 14px; align-items: center; border-bottom: 1px solid #ddd; }
#filter { width: 22em; padding: 3px 6px; }
.help, .count { color: #666; }
.notice { background: #fff3cd; border: 1px solid #e6c65c; padding: 4px 8px; margin: 6px 0; }
table { border-collapse: collapse; margin-top: 6px; }
th { text-align: left; font-weight: 600; padding: 4px 6px; background: #eceae4; white-space: nowrap; }
th[data-sort] { cursor: pointer; user-select: none; }
th[data-sort]::after { content: " \\2195"; color: #aaa; }
th.asc::after { content: " \\25B2"; color: #333; }
th.desc::after { content: " \\25BC"; color: #333; }
td { padding: 4px 6px; vertical-align: top; border-top: 1px solid #e2e0da; }
td.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
tr.sel td { background: #dcebff; }
tr.bad td:first-child { box-shadow: inset 4px 0 #d33; }
img.strip { display: block; border: 1px solid #ccc; background: #fff; margin-bottom: 2px; }
audio { width: 200px; height: 32px; }
.name { font-weight: 600; overflow-wrap: anywhere; min-width: 9em; max-width: 16em; }
.info { font-weight: normal; color: #555; font-size: 12px; }
.warn { color: #b00; font-weight: 600; font-size: 12px; }
.params { min-width: 14em; max-width: 26em; font-size: 12px; }
.p { display: inline-block; margin: 0 6px 2px 0; padding: 0 4px; background: #ebe8e0; border-radius: 3px; white-space: nowrap; }
.p.sampled { background: #d8ecd6; }
.p b { font-weight: 600; }
.split { padding: 0 5px; border-radius: 3px; background: #ddd; }
.split-valid { background: #ffe2a8; } .split-test { background: #f7c4c4; }
section.detail { margin: 28px 0; }
section.detail h2 { font-size: 15px; }
section.detail img { max-width: 100%; border: 1px solid #ccc; background: #fff; }
section.detail table { font-size: 12px; }
"""

JS = r"""
(function () {
  "use strict";
  var body = document.querySelector("#sounds tbody");
  var rows = Array.prototype.slice.call(body.rows);
  var params = JSON.parse(document.getElementById("param-values").textContent);
  var filter = document.getElementById("filter");
  var sortKey = document.getElementById("sortkey");
  var sortDir = document.getElementById("sortdir");
  var count = document.getElementById("count");
  var selected = null;
  var sorted = { key: "n", dir: 1 };

  function value(row, key) {
    var n = +row.dataset.n;
    if (key in params) return params[key][n];
    var v = row.dataset[key];
    if (v === undefined || v === "") return null;
    return isNaN(+v) ? v.toLowerCase() : +v;
  }

  function compare(a, b) {
    var x = value(a, sorted.key), y = value(b, sorted.key);
    if (x === null || y === null) return x === y ? +a.dataset.n - +b.dataset.n : (x === null ? 1 : -1);
    if (x < y) return -sorted.dir;
    if (x > y) return sorted.dir;
    return +a.dataset.n - +b.dataset.n;
  }

  function sortBy(key, dir) {
    sorted = { key: key, dir: dir };
    rows.slice().sort(compare).forEach(function (r) { body.appendChild(r); });
    document.querySelectorAll("th[data-sort]").forEach(function (th) {
      th.classList.toggle("asc", th.dataset.sort === key && dir > 0);
      th.classList.toggle("desc", th.dataset.sort === key && dir < 0);
    });
    sortKey.value = key in params ? key : "";
    sortDir.textContent = dir > 0 ? "ascending" : "descending";
  }

  document.querySelectorAll("th[data-sort]").forEach(function (th) {
    th.addEventListener("click", function () {
      var key = th.dataset.sort;
      sortBy(key, sorted.key === key ? -sorted.dir : 1);
    });
  });
  sortKey.addEventListener("change", function () { sortBy(sortKey.value || "n", 1); });
  sortDir.addEventListener("click", function () { sortBy(sorted.key, -sorted.dir); });

  // Terms all have to match: a word anywhere in the row's text, or a
  // comparison such as peak>-1, pitch=60 or flt_cutoff<500.
  function matches(row, terms) {
    var text = row.dataset.text;
    return terms.every(function (t) {
      var m = /^([a-z0-9_]+)(<=|>=|<|>|=)(-?[0-9.]+)$/.exec(t);
      if (m) {
        var v = value(row, m[1]);
        if (v === null || typeof v !== "number") return false;
        var w = +m[3];
        return { "<": v < w, ">": v > w, "<=": v <= w, ">=": v >= w, "=": v === w }[m[2]];
      }
      return text.indexOf(t) >= 0;
    });
  }

  function applyFilter() {
    var terms = filter.value.toLowerCase().split(/\s+/).filter(Boolean);
    var shown = 0;
    rows.forEach(function (r) {
      var ok = matches(r, terms);
      r.hidden = !ok;
      if (ok) shown += 1;
    });
    count.textContent = shown + " of " + rows.length + " shown";
    if (selected && selected.hidden) select(null);
  }
  filter.addEventListener("input", applyFilter);

  function select(row) {
    if (selected) selected.classList.remove("sel");
    selected = row;
    if (row) {
      row.classList.add("sel");
      row.scrollIntoView({ block: "nearest" });
    }
  }

  function visible() { return Array.prototype.filter.call(body.rows, function (r) { return !r.hidden; }); }

  function move(step) {
    var list = visible();
    if (!list.length) return;
    var i = list.indexOf(selected);
    i = i < 0 ? (step > 0 ? 0 : list.length - 1) : Math.min(list.length - 1, Math.max(0, i + step));
    select(list[i]);
  }

  function toggle(row) {
    var audio = row && row.querySelector("audio");
    if (!audio) return;
    if (audio.paused) audio.play(); else audio.pause();
  }

  // One sound at a time.
  document.addEventListener("play", function (e) {
    document.querySelectorAll("audio").forEach(function (a) { if (a !== e.target) a.pause(); });
    select(e.target.closest("tr"));
  }, true);

  body.addEventListener("click", function (e) { select(e.target.closest("tr")); });

  document.addEventListener("keydown", function (e) {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    var tag = e.target.tagName;
    if (e.target === filter) {
      if (e.key === "Escape") { filter.value = ""; applyFilter(); }
      if (e.key === "Escape" || e.key === "Enter" || e.key === "ArrowDown") {
        filter.blur();
        if (e.key !== "Escape") move(1);
        e.preventDefault();
      }
      return;
    }
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      move(e.key === "ArrowDown" ? 1 : -1);
      e.preventDefault();
    } else if (e.key === " " && tag !== "AUDIO" && tag !== "BUTTON" && tag !== "SELECT") {
      if (!selected) move(1);
      toggle(selected);
      e.preventDefault();
    } else if (e.key === "/") {
      filter.focus();
      e.preventDefault();
    }
  });

  applyFilter();
})();
"""


def esc(text):
    return html.escape(str(text), quote=True)


def _number(v):
    return "" if v is None else repr(float(v))


def _db(v):
    return "&minus;&infin;" if v is None else f"{v:.1f}"


def row_html(row, dataset_columns):
    """One table row from a row dict (see report.py's `_row`)."""
    attrs = {
        "n": row["n"], "number": row["number"], "name": row["name"].lower(),
        "peak": _number(row["peak_dbfs"]), "rms": _number(row["rms_dbfs"]),
        "text": row["text"].lower(),
    }
    if dataset_columns:
        attrs.update(split=row["split"] or "", pitch=_number(row["pitch"]),
                     velocity=_number(row["velocity"]))
    data = " ".join(f'data-{k}="{esc(v)}"' for k, v in attrs.items())
    cls = ' class="bad"' if row["warnings"] else ""
    out = [f'<tr id="s{row["n"]}"{cls} {data}>', f'<td class="num">{row["number"]}</td>']
    name = [f'<td class="name">{esc(row["name"])}']
    for key, value in row["info"]:
        name.append(f'<div class="info">{esc(key)} {esc(value)}</div>')
    if row["detail"]:
        name.append(f'<div class="info"><a href="#d{row["n"]}">in detail</a></div>')
    for w in row["warnings"]:
        name.append(f'<div class="warn">{esc(w)}</div>')
    out.append("".join(name) + "</td>")
    if row["audio"]:
        out.append(f'<td><audio controls preload="metadata" src="{esc(row["audio"])}" '
                   f'data-frames="{row["frames"]}" data-rate="{row["rate"]}"></audio>'
                   f'<div class="info">{row["seconds"]:.3f} s at {row["rate"]:g} Hz</div></td>')
    else:
        out.append("<td></td>")
    pictures = []
    for kind in ("wave", "spectrogram"):
        if row[kind]:
            w, h = row[kind + "_size"]
            alt = "waveform" if kind == "wave" else "spectrogram"
            pictures.append(f'<img class="strip" src="{esc(row[kind])}" width="{w}" height="{h}" '
                            f'alt="{alt}">')
    out.append(f'<td>{"".join(pictures)}</td>')
    out.append(f'<td class="num">{_db(row["peak_dbfs"])}</td>')
    out.append(f'<td class="num">{_db(row["rms_dbfs"])}</td>')
    if dataset_columns:
        split = row["split"] or ""
        out.append(f'<td><span class="split split-{esc(split)}">{esc(split)}</span></td>'
                   if split else "<td></td>")
        for key in ("pitch", "velocity"):
            out.append(f'<td class="num">{"" if row[key] is None else esc(row[key])}</td>')
    chips = []
    for key, text, sampled in row["params"]:
        cls = "p sampled" if sampled else "p"
        title = "sampled" if sampled else "differs from the default"
        chips.append(f'<span class="{cls}" title="{title}">{esc(key)} <b>{esc(text)}</b></span>')
    out.append(f'<td class="params">{"".join(chips)}</td></tr>')
    return "".join(out)


def detail_html(row):
    d = row["detail"]
    parts = [f'<section class="detail" id="d{row["n"]}"><h2>{esc(row["name"])}</h2>',
             f'<img src="{esc(d["image"])}" alt="waveform and spectrogram with notes and locks">']
    if d["notes"]:
        parts.append("<table><tr><th>note</th><th>start s</th><th>end s</th><th>pitch</th></tr>")
        for i, (start, end, pitch) in enumerate(d["notes"], 1):
            parts.append(f'<tr><td class="num">{i}</td><td class="num">{start:.3f}</td>'
                         f'<td class="num">{end:.3f}</td><td class="num">{pitch}</td></tr>')
        parts.append("</table>")
    if d["locks"]:
        parts.append("<table><tr><th>lock</th><th>at s</th><th>values</th></tr>")
        for i, (when, text) in enumerate(d["locks"], 1):
            parts.append(f'<tr><td class="num">{i}</td><td class="num">{when:.3f}</td>'
                         f'<td>{esc(text)}</td></tr>')
        parts.append("</table>")
    parts.append("</section>")
    return "".join(parts)


def nav_html(page, pages, page_name):
    if pages <= 1:
        return ""
    links = []
    if page > 0:
        links.append(f'<a href="{page_name(page - 1)}" rel="prev">&laquo; previous</a>')
    for p in range(pages):
        # Near pages and the ends; a 500-page report keeps a short bar.
        if p in (0, pages - 1) or abs(p - page) <= 3:
            links.append(f"<b>{p + 1}</b>" if p == page else f'<a href="{page_name(p)}">{p + 1}</a>')
        elif links[-1] != "&hellip;":
            links.append("&hellip;")
    if page < pages - 1:
        links.append(f'<a href="{page_name(page + 1)}" rel="next">next &raquo;</a>')
    return "<nav>" + " ".join(links) + "</nav>"


def page_html(title, summary, notices, rows, param_values, sort_keys, dataset_columns, nav):
    """A whole page. `param_values` maps a parameter key to its real value in
    each row (by row number); `sort_keys` are the keys offered for sorting."""
    head = ['<th data-sort="number">#</th>', '<th data-sort="name">sound</th>', "<th>listen</th>",
            "<th>waveform, spectrogram (log frequency)</th>",
            '<th data-sort="peak" title="peak in dBFS">peak</th>',
            '<th data-sort="rms" title="RMS in dBFS">RMS</th>']
    if dataset_columns:
        head += ['<th data-sort="split">split</th>', '<th data-sort="pitch">pitch</th>',
                 '<th data-sort="velocity" title="velocity">vel</th>']
    head.append("<th>parameters (sampled in green)</th>")
    options = ['<option value="">(a parameter)</option>']
    options += [f'<option value="{esc(k)}">{esc(k)}</option>' for k in sort_keys]
    # "</" cannot end the script element early: JSON numbers and keys hold none.
    values_json = json.dumps(param_values, separators=(",", ":")).replace("</", "<\\/")
    return "".join([
        '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">',
        '<meta name="viewport" content="width=device-width, initial-scale=1">',
        f"<title>{esc(title)}</title><style>{CSS}</style></head><body>",
        f'<header><h1>{esc(title)}</h1><span class="count">{esc(summary)}</span>{nav}</header>',
        '<div class="controls"><input id="filter" type="search" autocomplete="off" '
        'placeholder="filter: words or peak&gt;-1, pitch=60, flt_cutoff&lt;500">',
        f'<label>sort by <select id="sortkey">{"".join(options)}</select></label>',
        '<button id="sortdir" type="button">ascending</button>',
        '<span id="count" class="count"></span>',
        '<span class="help">&uarr;/&darr; move between sounds &middot; space plays &middot; '
        '/ filters &middot; click a heading to sort</span></div>',
        "".join(f'<div class="notice">{esc(n)}</div>' for n in notices),
        '<table id="sounds"><thead><tr>', "".join(head), "</tr></thead><tbody>",
        "\n".join(row_html(r, dataset_columns) for r in rows),
        "</tbody></table>",
        "".join(detail_html(r) for r in rows if r["detail"]),
        f'<script type="application/json" id="param-values">{values_json}</script>',
        f"<script>{JS}</script></body></html>\n",
    ])
