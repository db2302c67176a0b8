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
