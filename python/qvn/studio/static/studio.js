// The studio's page: controls built from the server's parameter description,
// a render on every change (newest wins, stale replies dropped), playback of
// the engine's own samples through WebAudio, pictures and meters of them.
// Every name, tag and message goes into the page as text, never as markup.
'use strict';

const TOKEN = new URLSearchParams(location.search).get('token') || '';
const STREAM = Math.random().toString(36).slice(2);
const HEAD_AFTER_MS = 60;      // renders slower than this send their first half second first
const DEBOUNCE_MS = 0;         // changes of one task go together; one render in flight does the rest
const XFADE_S = 0.012;         // crossfade when a new render replaces the sounding one
const $ = (id) => document.getElementById(id);
const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

const DEFAULT_PHRASE = {
  beats: 4, bpm: 120,
  notes: [
    {start: 0, duration: 0.75, pitch: 48, vel: 100},
    {start: 1, duration: 0.75, pitch: 55, vel: 90},
    {start: 2, duration: 0.75, pitch: 60, vel: 110},
    {start: 3, duration: 0.75, pitch: 63, vel: 80},
  ],
};

const S = {                    // the page's state
  params: [], byKey: {}, sections: [], limits: {},
  job: null, loaded: {name: null, hash: null, index: 0, preset: false},
  undo: [], redo: [], snap: {a: null, b: null},
  inactive: {}, pinned: new Set(),
  selectedNote: -1, lockKey: 'flt_cutoff',
  list: [], shown: [], listIndex: -1,
  variations: [], varSeed: 1,
};
window.qvnStudio = {            // read by the tests and the benchmark
  renders: 0, lastWav: null, lastJob: null, errors: 0, dragToSound: [], lastError: '',
  auditions: 0, lastAudition: null,
};

// ---------------------------------------------------------------- server

async function api(method, path, body, extra) {
  const headers = Object.assign({'X-QVN-Token': TOKEN}, extra || {});
  const init = {method, headers};
  if (body !== undefined) {
    init.body = typeof body === 'string' ? body : JSON.stringify(body);
    headers['Content-Type'] = 'application/json';
  }
  const reply = await fetch('/api/' + path, init);
  if (!reply.ok) {
    let message = reply.status + ' ' + reply.statusText;
    try { message = (await reply.json()).error || message; } catch (e) { /* not JSON */ }
    const error = new Error(message);
    error.status = reply.status;
    throw error;
  }
  return reply;
}

function status(text, isError) {
  const el = $('status');
  el.textContent = text;
  el.title = text;
  el.classList.toggle('error', !!isError);
  if (isError) { window.qvnStudio.errors++; window.qvnStudio.lastError = text; }
}

// ---------------------------------------------------------------- values

function clamp(x, lo, hi) { return Math.min(hi, Math.max(lo, x)); }

// Position 0..1 along a parameter's curve, as the engine maps stored values.
function realToPos(p, real) {
  if (p.curve === 'exp') return Math.log(clamp(real, p.min, p.max) / p.min) / Math.log(p.max / p.min);
  if (p.curve === 'gain') return clamp(Math.sqrt(Math.max(0, real)) / 1.25, 0, 1);
  return clamp((real - p.min) / (p.max - p.min), 0, 1);
}

function posToReal(p, pos) {
  pos = clamp(pos, 0, 1);
  if (p.kind !== 'cont') return Math.round(p.min + (p.max - p.min) * pos);
  let real;
  if (p.curve === 'exp') real = p.min * Math.pow(p.max / p.min, pos);
  else if (p.curve === 'gain') real = (pos * 1.25) * (pos * 1.25);
  else real = p.min + (p.max - p.min) * pos;
  return Number(real.toPrecision(5));
}

function isRaw() { return !!S.job.raw_values && S.job.raw_values !== 0; }

// The value a control shows, in real units, from the job's own values.
function realValue(key) {
  const p = S.byKey[key];
  const values = S.job.values || {};
  let v = key in values ? values[key] : values[String(p.id)];
  if (typeof v !== 'number') return p.def_real;
  if (isRaw() && p.kind === 'cont') return posToReal(p, v);
  return v;
}

function setReal(key, real) {
  const p = S.byKey[key];
  if (!S.job.values) S.job.values = {};
  delete S.job.values[String(p.id)];
  S.job.values[key] = isRaw() && p.kind === 'cont' ? realToPos(p, real) : real;
}

function formatReal(p, real) {
  if (p.kind === 'choice') return p.choices[real] || String(real);
  if (p.kind !== 'cont') return String(real);
  const a = Math.abs(real);
  return (a >= 1000 ? real.toFixed(0) : a >= 100 ? real.toFixed(1) : a >= 10 ? real.toFixed(2)
    : real.toFixed(3));
}

const UNIT = {hz: 'Hz', ms: 'ms', db: 'dB', pct: '%', semi: 'st', none: ''};

// ---------------------------------------------------------------- history

function snapshot() { return JSON.stringify(S.job); }

function remember() {
  S.undo.push(snapshot());
  if (S.undo.length > 500) S.undo.shift();
  S.redo = [];
}

function restore(text) {
  S.job = JSON.parse(text);
  S.selectedNote = -1;
  refreshAll();
  changed();
}

function undo() { if (S.undo.length) { S.redo.push(snapshot()); restore(S.undo.pop()); } }
function redo() { if (S.redo.length) { S.undo.push(snapshot()); restore(S.redo.pop()); } }

// ---------------------------------------------------------------- controls

const controls = {};

function buildControls() {
  const root = $('controls');
  root.textContent = '';
  for (const section of S.sections) {
    const box = document.createElement('fieldset');
    const legend = document.createElement('legend');
    legend.textContent = section.title;
    box.appendChild(legend);
    for (const p of S.params.filter((q) => q.section === section.key)) box.appendChild(buildControl(p));
    root.appendChild(box);
  }
}

function buildControl(p) {
  const row = document.createElement('div');
  row.className = 'ctl';
  row.dataset.key = p.key;
  const label = document.createElement('label');
  label.textContent = p.label;
  label.title = p.name + ' (' + p.key + ')';
  row.appendChild(label);
  const bar = document.createElement('div');
  bar.className = 'bar';
  bar.tabIndex = 0;
  bar.title = 'drag (Shift: fine), arrow keys, double-click: default';
  const fill = document.createElement('div');
  fill.className = 'fill';
  bar.appendChild(fill);
  row.appendChild(bar);
  let input;
  if (p.kind === 'choice') {
    input = document.createElement('select');
    p.choices.forEach((name, i) => {
      const o = document.createElement('option');
      o.value = String(i);
      o.textContent = name;
      input.appendChild(o);
    });
    input.addEventListener('change', () => commit(p.key, Number(input.value)));
  } else {
    input = document.createElement('input');
    input.className = 'val';
    input.spellcheck = false;
    input.addEventListener('change', () => {
      const x = parseFloat(input.value);
      if (Number.isFinite(x)) commit(p.key, clamp(p.kind === 'cont' ? x : Math.round(x), p.min,
        p.curve === 'gain' ? 1.5625 : p.max));
      else showControl(p.key);
    });
  }
  input.title = UNIT[p.unit] ? 'in ' + UNIT[p.unit] : p.name;
  row.appendChild(input);
  const pin = document.createElement('button');
  pin.className = 'pin';
  pin.title = 'keep this value in variations';
  pin.addEventListener('click', () => {
    if (S.pinned.has(p.key)) S.pinned.delete(p.key); else S.pinned.add(p.key);
    pin.classList.toggle('on', S.pinned.has(p.key));
  });
  row.appendChild(pin);

  let start = null;
  bar.addEventListener('pointerdown', (e) => {
    bar.setPointerCapture(e.pointerId);
    remember();
    start = {x: e.clientX, pos: realToPos(p, realValue(p.key))};
    if (p.kind !== 'cont') {  // steps: the pointer picks the step under it
      const r = bar.getBoundingClientRect();
      drag(p.key, posToReal(p, (e.clientX - r.left) / r.width));
      start = {x: e.clientX, pos: realToPos(p, realValue(p.key))};
    }
  });
  bar.addEventListener('pointermove', (e) => {
    if (!start) return;
    const width = bar.getBoundingClientRect().width;
    const pos = start.pos + (e.clientX - start.x) / width * (e.shiftKey ? 0.1 : 1);
    if (e.shiftKey) start = {x: e.clientX, pos};  // fine mode moves from here
    drag(p.key, posToReal(p, pos));
  });
  const end = () => { start = null; };
  bar.addEventListener('pointerup', end);
  bar.addEventListener('pointercancel', end);
  bar.addEventListener('dblclick', () => commit(p.key, p.def_real));
  bar.addEventListener('keydown', (e) => {
    const step = {ArrowRight: 1, ArrowUp: 1, ArrowLeft: -1, ArrowDown: -1}[e.key];
    if (!step) return;
    e.preventDefault();
    e.stopPropagation();
    const pos = realToPos(p, realValue(p.key));
    const delta = p.kind === 'cont' ? step * (e.shiftKey ? 0.001 : 0.01) : step / (p.max - p.min);
    commit(p.key, posToReal(p, pos + delta));
  });
  controls[p.key] = {row, fill, input};
  return row;
}

// A change while dragging: the history entry was made on pointerdown.
function drag(key, real) {
  setReal(key, real);
  showControl(key);
  changed(performance.now());
}

function commit(key, real) {
  remember();
  setReal(key, real);
  showControl(key);
  changed(performance.now());
}

function showControl(key) {
  const p = S.byKey[key];
  const c = controls[key];
  if (!c) return;
  const real = realValue(key);
  c.fill.style.width = (realToPos(p, real) * 100).toFixed(2) + '%';
  if (p.kind === 'choice') c.input.value = String(real);
  else if (document.activeElement !== c.input) c.input.value = formatReal(p, real);
  c.row.classList.toggle('changed', Math.abs(real - p.def_real) > 1e-6 * Math.max(1, Math.abs(p.def_real)));
  const reason = S.inactive[key];
  c.row.classList.toggle('inactive', !!reason);
  c.row.title = reason ? 'no effect now: ' + reason : '';
}

function showAllControls() { for (const p of S.params) showControl(p.key); }

// ---------------------------------------------------------------- rendering

const R = {seq: 0, applied: 0, timer: 0, inFlight: false, pending: false, lastMs: 0, t0: {}};

function changed(eventTime) {
  R.seq++;
  if (eventTime !== undefined) R.t0[R.seq] = eventTime;
  clearTimeout(R.timer);
  R.timer = setTimeout(pump, DEBOUNCE_MS);
  clearTimeout(R.activeTimer);
  R.activeTimer = setTimeout(updateActive, 60);
  showPhrase();
}

function renderBody(job) {
  const copy = Object.assign({}, job);
  delete copy.out;
  return JSON.stringify(copy);
}

// At most one render in flight; when it returns, the newest change goes next.
// A reply older than the sound already applied is dropped. Slow renders ask
// for their first half second too, which the server renders alongside.
async function pump() {
  if (R.inFlight) { R.pending = true; return; }
  R.inFlight = true;
  const seq = R.seq;
  const body = renderBody(S.job);
  const headers = {'X-QVN-Stream': STREAM, 'X-QVN-Seq': String(seq)};
  const began = performance.now();
  try {
    const full = api('POST', 'render', body, headers).then((r) => r.arrayBuffer());
    if (R.lastMs > HEAD_AFTER_MS) {
      api('POST', 'render?head=1', body, headers).then((r) => r.arrayBuffer()).then((wav) => {
        if (seq > R.applied) applyWav(wav, seq, true);
      }).catch(() => { /* the whole render reports its own error */ });
    }
    const wav = await full;
    R.lastMs = performance.now() - began;
    if (seq > R.applied) {
      R.applied = seq;
      applyWav(wav, seq, false);
      window.qvnStudio.renders++;
      window.qvnStudio.lastWav = wav;
      window.qvnStudio.lastJob = body;
      $('m-time').textContent = R.lastMs.toFixed(0) + ' ms';
      status('rendered ' + (S.loaded.name || 'new patch'));
    }
  } catch (e) {
    if (e.status !== 409) status(e.message, true);
  } finally {
    R.inFlight = false;
    if (R.pending || seq !== R.seq) { R.pending = false; setTimeout(pump, 0); }
  }
}

async function updateActive() {
  try {
    const reply = await (await api('POST', 'active', renderBody(S.job))).json();
    S.inactive = reply.inactive || {};
    showAllControls();
  } catch (e) { status(e.message, true); }
}

// ---------------------------------------------------------------- audio

// A float WAV (the 44-byte header qvn-render writes, or any RIFF float/PCM
// file) into channels of Float32Array at the file's own rate.
function parseWav(buffer) {
  const view = new DataView(buffer);
  const tag = (o) => String.fromCharCode(view.getUint8(o), view.getUint8(o + 1), view.getUint8(o + 2),
    view.getUint8(o + 3));
  if (buffer.byteLength < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') throw new Error('not a WAV file');
  let pos = 12, fmt = null, data = null;
  while (pos + 8 <= buffer.byteLength) {
    const id = tag(pos), size = view.getUint32(pos + 4, true);
    if (id === 'fmt ') {
      fmt = {format: view.getUint16(pos + 8, true), channels: view.getUint16(pos + 10, true),
        rate: view.getUint32(pos + 12, true), bits: view.getUint16(pos + 22, true)};
    } else if (id === 'data') {
      data = {offset: pos + 8, size: Math.min(size, buffer.byteLength - pos - 8)};
      break;
    }
    pos += 8 + size + (size & 1);
  }
  if (!fmt || !data || fmt.format !== 3 || fmt.bits !== 32) throw new Error('not a float WAV file');
  const frames = Math.floor(data.size / (4 * fmt.channels));
  const channels = [];
  for (let c = 0; c < fmt.channels; c++) channels.push(new Float32Array(frames));
  const n = fmt.channels;
  if (LITTLE_ENDIAN && data.offset % 4 === 0) {  // a view of the bytes as they are
    const all = new Float32Array(buffer, data.offset, frames * n);
    for (let c = 0; c < n; c++) {
      const ch = channels[c];
      for (let i = 0, j = c; i < frames; i++, j += n) ch[i] = all[j];
    }
  } else {
    for (let i = 0; i < frames; i++) {
      for (let c = 0; c < n; c++) channels[c][i] = view.getFloat32(data.offset + 4 * (i * n + c), true);
    }
  }
  return {rate: fmt.rate, frames, channels};
}

const A = {ctx: null, master: null, voice: null, buffer: null, playing: false, audition: null};

function audio() {
  if (!A.ctx) {
    A.ctx = new AudioContext();
    A.master = A.ctx.createGain();
    A.master.connect(A.ctx.destination);
  }
  if (A.ctx.state === 'suspended') A.ctx.resume();
  return A.ctx;
}

function toBuffer(sound) {
  const ctx = audio();
  const buffer = ctx.createBuffer(sound.channels.length, Math.max(1, sound.frames), sound.rate);
  sound.channels.forEach((ch, c) => buffer.copyToChannel(ch, c));
  return buffer;
}

// Starts `buffer` at `offset` seconds; the sounding voice fades out as it fades in.
function startVoice(buffer, offset, loop) {
  const ctx = audio();
  const now = ctx.currentTime;
  const source = ctx.createBufferSource();
  const gain = ctx.createGain();
  source.buffer = buffer;
  source.loop = loop;
  source.connect(gain).connect(A.master);
  const old = A.voice;
  if (old) {
    gain.gain.setValueAtTime(0, now);
    gain.gain.linearRampToValueAtTime(1, now + XFADE_S);
    old.gain.gain.setValueAtTime(1, now);
    old.gain.gain.linearRampToValueAtTime(0, now + XFADE_S);
    old.source.stop(now + XFADE_S + 0.005);
  }
  source.start(now, offset % buffer.duration);
  const voice = {source, gain, began: now - offset, head: false};
  // A head that runs out keeps its place: the whole render goes on from there.
  source.onended = () => {
    if (A.voice === voice && !voice.head) { A.voice = null; A.playing = false; showPlay(); }
  };
  A.voice = voice;
  A.playing = true;
  showPlay();
  return voice;
}

// Seconds into the sound being played (a head counts on past its end).
function elapsed() {
  if (!A.voice || !A.buffer) return 0;
  const t = A.ctx.currentTime - A.voice.began;
  return A.voice.head || !$('loop').checked ? t : t % A.buffer.duration;
}

function play() { if (A.buffer) startVoice(A.buffer, 0, $('loop').checked); }

function stop() {
  if (A.voice) { A.voice.source.stop(); A.voice = null; }
  A.playing = false;
  showPlay();
}

function showPlay() { $('play').textContent = A.playing ? 'Stop' : 'Play'; }

async function applyWav(wav, seq, isHead) {
  let sound;
  try { sound = parseWav(wav); } catch (e) { status(e.message, true); return; }
  if (sound.rate < 3000 || sound.rate > 768000) {
    status('the browser cannot play ' + sound.rate + ' Hz; the render is shown but not played', true);
  }
  // Sound first, pictures after.
  // The spectrogram waits until changes pause.
  if (!isHead) {
    requestAnimationFrame(() => { drawWave(sound); showMeters(sound); });
    clearTimeout(R.pictureTimer);
    R.pictureTimer = setTimeout(() => drawSpectrogram(sound), 150);
  }
  if (sound.rate < 3000 || sound.rate > 768000) return;
  const wasPlaying = A.playing;
  const buffer = toBuffer(sound);
  // A head cannot take over past its end: the change is heard from the top.
  const at = !wasPlaying || (isHead && elapsed() >= buffer.duration) ? 0 : elapsed();
  const loop = $('loop').checked && !isHead;
  A.buffer = buffer;
  if (!wasPlaying && !$('autoplay').checked) return;
  if (at >= buffer.duration && !loop) { stop(); return; }
  startVoice(buffer, at, loop).head = isHead;
  const t0 = R.t0[seq];
  if (t0 !== undefined) {
    window.qvnStudio.dragToSound.push(performance.now() - t0);
    delete R.t0[seq];
  }
  for (const k of Object.keys(R.t0)) if (Number(k) < seq) delete R.t0[k];
}

// ---------------------------------------------------------------- pictures

function drawWave(sound, canvas) {
  canvas = canvas || $('wave');
  const g = canvas.getContext('2d');
  const w = canvas.width, h = canvas.height;
  g.fillStyle = '#0d0f12';
  g.fillRect(0, 0, w, h);
  g.strokeStyle = '#2a3038';
  g.beginPath(); g.moveTo(0, h / 2); g.lineTo(w, h / 2); g.stroke();
  const colours = ['#4f8fd0', '#d08f4f'];
  sound.channels.slice(0, 2).forEach((ch, c) => {
    g.fillStyle = colours[c];
    g.globalAlpha = 0.7;
    const per = Math.max(1, ch.length / w);
    for (let x = 0; x < w; x++) {
      let lo = 0, hi = 0;
      const end = Math.min(ch.length, Math.floor((x + 1) * per));
      for (let i = Math.floor(x * per); i < end; i++) { const v = ch[i]; if (v < lo) lo = v; if (v > hi) hi = v; }
      const y0 = h / 2 - clamp(hi, -1, 1) * h / 2, y1 = h / 2 - clamp(lo, -1, 1) * h / 2;
      g.fillRect(x, y0, 1, Math.max(1, y1 - y0));
    }
  });
  g.globalAlpha = 1;
}

// Radix-2 FFT in place, with the bit reversal and twiddles of its size kept.
const FFT = {n: 0, rev: null, cos: null, sin: null};

function fft(re, im) {
  const n = re.length;
  if (FFT.n !== n) {
    FFT.n = n;
    FFT.rev = new Uint32Array(n);
    for (let i = 1, j = 0; i < n; i++) {
      let bit = n >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      FFT.rev[i] = j;
    }
    FFT.cos = new Float64Array(n / 2).map((_, k) => Math.cos(-2 * Math.PI * k / n));
    FFT.sin = new Float64Array(n / 2).map((_, k) => Math.sin(-2 * Math.PI * k / n));
  }
  const rev = FFT.rev;
  for (let i = 1; i < n; i++) {
    const j = rev[i];
    if (i < j) { let t = re[i]; re[i] = re[j]; re[j] = t; t = im[i]; im[i] = im[j]; im[j] = t; }
  }
  for (let len = 2; len <= n; len <<= 1) {
    const half = len >> 1, step = n / len;
    for (let i = 0; i < n; i += len) {
      for (let k = 0; k < half; k++) {
        const a = i + k, b = a + half, wr = FFT.cos[k * step], wi = FFT.sin[k * step];
        const tr = re[b] * wr - im[b] * wi, ti = re[b] * wi + im[b] * wr;
        re[b] = re[a] - tr; im[b] = im[a] - ti; re[a] += tr; im[a] += ti;
      }
    }
  }
}

function drawSpectrogram(sound) {
  const canvas = $('spectrogram');
  const g = canvas.getContext('2d');
  const w = canvas.width, h = canvas.height, N = 512;
  const l = sound.channels[0], r = sound.channels[1] || l;
  const image = g.createImageData(w, h);
  const window_ = new Float32Array(N).map((_, i) => 0.5 - 0.5 * Math.cos(2 * Math.PI * i / N));
  const nyquist = sound.rate / 2, fLo = 30;
  const rowBin = new Int32Array(h);
  for (let y = 0; y < h; y++) {
    const f = fLo * Math.pow(nyquist / fLo, (h - 1 - y) / (h - 1));
    rowBin[y] = Math.min(N / 2 - 1, Math.round(f / nyquist * (N / 2)));
  }
  const re = new Float64Array(N), im = new Float64Array(N);
  for (let x = 0; x < w; x++) {
    const centre = Math.floor((x + 0.5) / w * l.length);
    for (let i = 0; i < N; i++) {
      const j = centre - N / 2 + i;
      re[i] = j >= 0 && j < l.length ? 0.5 * (l[j] + r[j]) * window_[i] : 0;
      im[i] = 0;
    }
    fft(re, im);
    for (let y = 0; y < h; y++) {
      const b = rowBin[y];
      const db = 10 * Math.log10(re[b] * re[b] + im[b] * im[b] + 1e-12);
      const v = clamp((db + 36) / 90, 0, 1);   // -36..54 dB of the windowed sum
      const o = 4 * (y * w + x);
      image.data[o] = 255 * Math.min(1, v * 1.6);
      image.data[o + 1] = 255 * clamp(v * 1.6 - 0.5, 0, 1);
      image.data[o + 2] = 255 * clamp(0.4 - v, 0, 0.4) + 255 * clamp(v - 0.85, 0, 1);
      image.data[o + 3] = 255;
    }
  }
  g.putImageData(image, 0, 0);
}

function dbfs(x) { return x > 0 ? (20 * Math.log10(x)).toFixed(1) + ' dBFS' : '-inf'; }

function showMeters(sound) {
  let peak = 0, sum = 0, sq = 0, clip = 0, n = 0;
  for (const ch of sound.channels) {
    for (let i = 0; i < ch.length; i++) {
      const v = ch[i];
      if (!Number.isFinite(v)) { clip++; continue; }
      const a = Math.abs(v);
      if (a > peak) peak = a;
      if (a > 1) clip++;
      sum += v; sq += v * v; n++;
    }
  }
  $('m-peak').textContent = dbfs(peak);
  $('m-peak').classList.toggle('bad', peak > 1);
  $('m-rms').textContent = dbfs(Math.sqrt(sq / Math.max(1, n)));
  $('m-dc').textContent = (sum / Math.max(1, n)).toExponential(1);
  $('m-clip').textContent = String(clip);
  $('m-clip').classList.toggle('bad', clip > 0);
}

// ---------------------------------------------------------------- phrase

const GRID = {low: 36, high: 84};

// The grid shows the phrase's pitches with room around them, two octaves at least.
function fitGrid() {
  const pitches = (S.job.notes || []).map((n) => n.pitch ?? 60);
  const lo = Math.min(...pitches, 60), hi = Math.max(...pitches, 60);
  const mid = Math.round((lo + hi) / 2), half = Math.max(12, Math.ceil((hi - lo) / 2) + 4);
  GRID.low = clamp(mid - half, 0, 127 - 2 * half);
  GRID.high = GRID.low + 2 * half;
}

function beats() { return typeof S.job.beats === 'number' && S.job.beats > 0 ? S.job.beats : 8; }

function showPhrase() {
  $('beats').value = String(beats());
  $('bpm').value = String(typeof S.job.bpm === 'number' ? S.job.bpm : 120);
  $('rate').value = String(typeof S.job.rate === 'number' ? S.job.rate : 48000);
  const n = (S.job.notes || [])[S.selectedNote];
  $('note-edit').style.visibility = n ? 'visible' : 'hidden';
  if (n) {
    $('n-pitch').value = String(n.pitch ?? 60);
    $('n-start').value = String(n.start ?? 0);
    $('n-duration').value = String(n.duration ?? 0.5);
    $('n-vel').value = String(n.vel ?? 100);
    $('n-slide').checked = !!n.slide;
  }
  drawGrid();
  drawLocks();
}

function drawGrid() {
  const canvas = $('grid');
  const g = canvas.getContext('2d');
  const w = canvas.width, h = canvas.height, b = beats();
  const rows = GRID.high - GRID.low + 1, rh = h / rows;
  g.fillStyle = '#0d0f12'; g.fillRect(0, 0, w, h);
  for (let p = GRID.low; p <= GRID.high; p++) {
    if ([1, 3, 6, 8, 10].includes(p % 12)) {
      g.fillStyle = '#15181d'; g.fillRect(0, h - (p - GRID.low + 1) * rh, w, rh);
    }
  }
  for (let q = 0; q <= b * 4; q++) {
    g.fillStyle = q % 4 ? '#1d2128' : '#343a44';
    g.fillRect(Math.round(q / 4 / b * w), 0, 1, h);
  }
  (S.job.notes || []).forEach((n, i) => {
    const pitch = clamp(n.pitch ?? 60, GRID.low, GRID.high);
    const x = (n.start ?? 0) / b * w, len = Math.max(2, (n.duration ?? 0.5) / b * w);
    const vel = n.vel ?? 100, alpha = vel <= 1 ? vel : vel / 127;
    g.fillStyle = i === S.selectedNote ? '#e0a040' : `rgba(79,143,208,${0.4 + 0.6 * clamp(alpha, 0, 1)})`;
    g.fillRect(x, h - (pitch - GRID.low + 1) * rh, len, rh);
    if (n.slide) { g.fillStyle = '#fff'; g.fillRect(x, h - (pitch - GRID.low + 1) * rh, 2, rh); }
  });
}

function gridPoint(e, canvas) {
  const r = canvas.getBoundingClientRect();
  const fx = (e.clientX - r.left) / r.width, fy = (e.clientY - r.top) / r.height;
  return {beat: Math.floor(fx * beats() * 4) / 4, fy,
    pitch: GRID.low + Math.floor((1 - fy) * (GRID.high - GRID.low + 1))};
}

function gridClick(e) {
  const pt = gridPoint(e, $('grid'));
  const notes = S.job.notes || (S.job.notes = []);
  const hit = notes.findIndex((n) => (n.pitch ?? 60) === pt.pitch && pt.beat >= (n.start ?? 0) - 1e-9
    && pt.beat < (n.start ?? 0) + (n.duration ?? 0.5));
  if (hit >= 0) { S.selectedNote = hit; showPhrase(); return; }
  remember();
  notes.push({start: pt.beat, duration: 0.5, pitch: pt.pitch, vel: 100});
  S.selectedNote = notes.length - 1;
  changed(performance.now());
}

function editNote(field, value) {
  const n = (S.job.notes || [])[S.selectedNote];
  if (!n) return;
  remember();
  if (field === 'slide') { if (value) n.slide = 1; else delete n.slide; } else n[field] = value;
  changed(performance.now());
}

function deleteNote() {
  if (S.selectedNote < 0) return;
  remember();
  S.job.notes.splice(S.selectedNote, 1);
  S.selectedNote = -1;
  changed(performance.now());
}

// Locks: the lane shows and draws one parameter's locked values over time.
function drawLocks() {
  const canvas = $('locks');
  const g = canvas.getContext('2d');
  const w = canvas.width, h = canvas.height, b = beats();
  const p = S.byKey[S.lockKey];
  g.fillStyle = '#0d0f12'; g.fillRect(0, 0, w, h);
  for (let q = 0; q <= b * 4; q++) {
    g.fillStyle = q % 4 ? '#1d2128' : '#343a44';
    g.fillRect(Math.round(q / 4 / b * w), 0, 1, h);
  }
  if (!p) return;
  g.fillStyle = '#e0a040';
  for (const lock of S.job.locks || []) {
    const v = (lock.values || {})[p.key];
    if (typeof v !== 'number') continue;
    const pos = isRaw() && p.kind === 'cont' ? v : realToPos(p, v);
    const x = (lock.beat ?? 0) / b * w;
    g.fillRect(x, h - pos * h, Math.max(3, w / (b * 4) - 2), pos * h);
  }
}

function lockDraw(e, first) {
  const p = S.byKey[S.lockKey];
  if (!p) return;
  const pt = gridPoint(e, $('locks'));
  if (pt.beat < 0 || pt.beat >= beats()) return;
  if (first) remember();
  const locks = S.job.locks || (S.job.locks = []);
  let lock = locks.find((l) => Math.abs((l.beat ?? 0) - pt.beat) < 1e-9);
  if (e.altKey) {
    if (lock && lock.values) delete lock.values[p.key];
    S.job.locks = locks.filter((l) => l.values && Object.keys(l.values).length);
  } else {
    if (!lock) { lock = {beat: pt.beat, values: {}}; locks.push(lock); locks.sort((a, c) => a.beat - c.beat); }
    if (!lock.values) lock.values = {};
    const real = posToReal(p, 1 - pt.fy);
    lock.values[p.key] = isRaw() && p.kind === 'cont' ? realToPos(p, real) : real;
  }
  changed(performance.now());
}

// ---------------------------------------------------------------- keyboard

const KEYS = 'awsedftgyhujk';
let octave = 60;
const auditionCache = new Map();

function buildKeyboard() {
  const root = $('keyboard');
  root.textContent = '';
  for (let i = 0; i < 25; i++) {
    const key = document.createElement('div');
    key.className = 'key' + ([1, 3, 6, 8, 10].includes(i % 12) ? ' black' : '');
    key.dataset.offset = String(i);
    key.textContent = i % 12 === 0 ? 'C' + ((octave + i) / 12 - 1) : '';
    key.addEventListener('pointerdown', () => audition(octave + i, 100, key));
    root.appendChild(key);
  }
}

// One note of the current patch, rendered alone and played once. `vel` is a
// MIDI velocity, 1..127; the job gets it as a fraction of full scale, since a
// job reads "vel": 1 as full scale, not as the softest note.
async function audition(pitch, vel, keyEl) {
  if (keyEl) { keyEl.classList.add('down'); setTimeout(() => keyEl.classList.remove('down'), 200); }
  const job = JSON.parse(renderBody(S.job));
  const spb = 60 / (typeof job.bpm === 'number' && job.bpm > 1 ? job.bpm : 120);
  job.beats = 2 / spb;
  job.notes = [{start: 0, duration: 0.8 / spb, pitch, vel: vel / 127}];
  delete job.locks;
  const body = JSON.stringify(job);
  window.qvnStudio.auditions++;
  window.qvnStudio.lastAudition = body;
  try {
    let wav = auditionCache.get(body);
    if (!wav) {
      wav = await (await api('POST', 'render', body)).arrayBuffer();
      auditionCache.set(body, wav);
      if (auditionCache.size > 64) auditionCache.delete(auditionCache.keys().next().value);
    }
    const ctx = audio();
    const source = ctx.createBufferSource();
    source.buffer = toBuffer(parseWav(wav));
    source.connect(A.master);
    source.start();
  } catch (e) { status(e.message, true); }
}

function onKey(e) {
  const typing = e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement;
  if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'z') {
    if (typing) return;
    e.preventDefault(); if (e.shiftKey) redo(); else undo(); return;
  }
  if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'y') { if (!typing) { e.preventDefault(); redo(); } return; }
  if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') { e.preventDefault(); save(); return; }
  if (typing || e.ctrlKey || e.metaKey || e.altKey || e.repeat) return;
  if (e.target === $('patch-list')) return;
  if (e.key === ' ') { e.preventDefault(); if (A.playing) stop(); else play(); return; }
  if (e.key === 'Delete' || e.key === 'Backspace') { deleteNote(); return; }
  if (e.key === 'z') { octave = Math.max(12, octave - 12); return; }
  if (e.key === 'x') { octave = Math.min(108, octave + 12); return; }
  const i = KEYS.indexOf(e.key.toLowerCase());
  if (i >= 0) audition(octave + i, 100);
}

// ---------------------------------------------------------------- MIDI

function startMidi() {
  if (!navigator.requestMIDIAccess) return;
  navigator.requestMIDIAccess().then((access) => {
    const attach = () => access.inputs.forEach((input) => {
      input.onmidimessage = (m) => {
        const [st, note, vel] = m.data;
        if ((st & 0xf0) === 0x90 && vel > 0) audition(note, vel);
      };
    });
    attach();
    access.onstatechange = attach;
  }).catch(() => { /* no MIDI offered: the keyboards still play */ });
}

// ---------------------------------------------------------------- patches

function defaultJob() {
  return JSON.parse(JSON.stringify(Object.assign({values: {}}, DEFAULT_PHRASE)));
}

function setJob(job, loaded) {
  S.job = job;
  if (typeof S.job.values !== 'object' || S.job.values === null) S.job.values = {};
  S.loaded = loaded;
  S.selectedNote = -1;
  fitGrid();
  $('name').value = loaded.preset ? loaded.name.split('/').pop() : (loaded.name || '');
  refreshAll();
  changed(performance.now());
}

function refreshAll() { showAllControls(); showPhrase(); }

async function openPatch(entry, index) {
  try {
    const path = (entry.preset ? 'presets/' : 'patches/') + entry.name.split('/').map(encodeURIComponent).join('/');
    const doc = await (await api('GET', path)).json();
    const i = clamp(index || 0, 0, doc.jobs.length - 1);
    const select = $('job-index');
    select.hidden = doc.jobs.length < 2;
    select.textContent = '';
    doc.jobs.forEach((job, k) => {
      const o = document.createElement('option');
      o.value = String(k);
      o.textContent = 'job ' + (k + 1) + (typeof job.out === 'string' ? ': ' + job.out : '');
      select.appendChild(o);
    });
    select.value = String(i);
    S.loadedDoc = {entry, jobs: doc.jobs};
    remember();
    setJob(doc.jobs[i], {name: doc.name, hash: doc.hash, index: i, preset: !!entry.preset});
  } catch (e) { status(e.message, true); }
}

async function save() {
  let name = $('name').value.trim();
  if (!name) { status('give the patch a name first', true); $('name').focus(); return; }
  if (!name.endsWith('.json')) name += '.json';
  const same = !S.loaded.preset && name === S.loaded.name;
  let query = '';
  if (same) query = '?index=' + S.loaded.index + (S.loaded.hash ? '&base=' + S.loaded.hash : '');
  try {
    const path = 'patches/' + name.split('/').map(encodeURIComponent).join('/') + query;
    const doc = await (await api('PUT', path, renderBodyForSave())).json();
    S.loaded = {name: doc.name, hash: doc.hash, index: same ? S.loaded.index : 0, preset: false};
    $('name').value = doc.name;
    status('saved ' + doc.name);
    await loadList();
  } catch (e) { status(e.message, true); }
}

function renderBodyForSave() { return JSON.stringify(S.job); }

async function loadList() {
  try {
    const reply = await (await api('GET', 'patches')).json();
    S.list = reply.patches.map((name) => ({name, category: name.includes('/') ? name.slice(0, name.lastIndexOf('/')) : '', tags: [], preset: false}))
      .concat(reply.presets.map((p) => Object.assign({preset: true}, p)));
    showList();
  } catch (e) { status(e.message, true); }
}

function showList() {
  const words = $('search').value.toLowerCase().split(/\s+/).filter(Boolean);
  S.shown = S.list.filter((p) => {
    const hay = (p.name + ' ' + p.category + ' ' + p.tags.join(' ')).toLowerCase();
    return words.every((w) => hay.includes(w));
  });
  const ul = $('patch-list');
  ul.textContent = '';
  S.shown.forEach((p, i) => {
    const li = document.createElement('li');
    li.className = (p.preset ? 'preset' : 'file') + (i === S.listIndex ? ' sel' : '');
    li.textContent = p.preset ? p.name.split('/').pop() : p.name;
    li.title = (p.preset ? 'preset ' : 'file ') + p.name + (p.description ? '\n' + p.description : '') +
      (p.tags.length ? '\ntags: ' + p.tags.join(', ') : '');
    if (p.preset && p.category) {
      const cat = document.createElement('span');
      cat.className = 'cat';
      cat.textContent = p.category;
      li.appendChild(cat);
    }
    li.addEventListener('click', () => pick(i));
    ul.appendChild(li);
  });
}

function pick(i) {
  if (i < 0 || i >= S.shown.length) return;
  S.listIndex = i;
  const ul = $('patch-list');
  [...ul.children].forEach((li, k) => li.classList.toggle('sel', k === i));
  ul.children[i].scrollIntoView({block: 'nearest'});
  openPatch(S.shown[i]);
}

function listKey(e) {
  if (e.key === 'ArrowDown') { e.preventDefault(); pick(Math.min(S.shown.length - 1, S.listIndex + 1)); }
  else if (e.key === 'ArrowUp') { e.preventDefault(); pick(Math.max(0, S.listIndex - 1)); }
  else if (e.key === 'r' || e.key === 'R') { e.preventDefault(); pickRandom(); }
}

function pickRandom() { if (S.shown.length) pick(Math.floor(Math.random() * S.shown.length)); }

// ---------------------------------------------------------------- export / copy

async function exportAudio() {
  const fmt = $('export-format').value;
  try {
    const reply = await api('POST', 'export?format=' + encodeURIComponent(fmt), renderBody(S.job));
    const blob = await reply.blob();
    const base = ($('name').value.trim() || 'patch').replace(/\.json$/, '').split('/').pop();
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = base + (fmt.startsWith('flac') ? '.flac' : '.wav');
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
    status('exported ' + a.download);
  } catch (e) { status(e.message, true); }
}

async function copyText(text, what) {
  try { await navigator.clipboard.writeText(text); status('copied ' + what); } catch (e) {
    const area = document.createElement('textarea');
    area.value = text;
    document.body.appendChild(area);
    area.select();
    document.execCommand('copy');
    area.remove();
    status('copied ' + what);
  }
}

function pythonSnippet() {
  const name = ($('name').value.trim() || 'patch').replace(/\.json$/, '').split('/').pop();
  const text = JSON.stringify(S.job, null, 1).replace(/'''/g, "'\\''");
  return "import json\nimport qvn\n\njob = json.loads(r'''" + text + "''')\n" +
    'audio = qvn.render(job)  # float32, shape (2, frames)\n' +
    'qvn.write(' + JSON.stringify(name + '.wav') + ', audio, job.get("rate", 48000))\n';
}

// ---------------------------------------------------------------- variations

function buildVariationControls() {
  const root = $('var-sections');
  root.textContent = '';
  const preferred = ['oscillator', 'filter', 'amp_envelope', 'filter_envelope'];
  for (const section of S.sections) {
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.value = section.key;
    box.checked = preferred.includes(section.key);
    label.appendChild(box);
    label.appendChild(document.createTextNode(' ' + section.title));
    root.appendChild(label);
  }
}

async function makeVariations(kind) {
  const sections = [...$('var-sections').querySelectorAll('input:checked')].map((b) => b.value);
  const request = {kind, job: JSON.parse(renderBody(S.job)), sections, locked: [...S.pinned],
    seed: S.varSeed++, name: S.loaded.preset ? null : S.loaded.name};
  if (kind === 'jitter') {
    request.spread = Number($('var-spread').value) / 100;
    if (S.loaded.preset) request.name = S.loaded.name;
  }
  status(kind + ': drawing 8 variations');
  try {
    const reply = await (await api('POST', 'variations', request)).json();
    S.variations = reply.variations;
    showVariations();
    status(kind + ': 8 variations; play them, Use one');
  } catch (e) { status(e.message, true); }
}

function showVariations() {
  const root = $('var-tiles');
  root.textContent = '';
  S.variations.forEach((v, i) => {
    const tile = document.createElement('div');
    tile.className = 'tile';
    const canvas = document.createElement('canvas');
    canvas.width = 120; canvas.height = 30;
    const note = document.createElement('div');
    note.className = 'note';
    note.textContent = (i + 1) + ': ' + v.note;
    const playButton = document.createElement('button');
    playButton.textContent = 'Play';
    const use = document.createElement('button');
    use.textContent = 'Use';
    tile.append(canvas, note, playButton, use);
    if (v.recipe) {  // a data set around this variation, for qvn-dataset
      const recipe = document.createElement('button');
      recipe.textContent = 'Recipe';
      recipe.title = 'download a qvn-dataset recipe that samples around this variation';
      recipe.addEventListener('click', () => downloadRecipe(v.recipe, i));
      tile.appendChild(recipe);
    }
    root.appendChild(tile);
    const body = renderBody(v.job);
    const rendered = api('POST', 'render', body).then((r) => r.arrayBuffer()).then((wav) => {
      drawWave(parseWav(wav), canvas);
      return wav;
    });
    rendered.catch((e) => { note.textContent = (i + 1) + ': ' + e.message; });
    playButton.addEventListener('click', async () => {
      const wav = await rendered;
      A.buffer = toBuffer(parseWav(wav));
      startVoice(A.buffer, 0, $('loop').checked);
    });
    use.addEventListener('click', () => {
      remember();
      const keep = S.job;
      S.job = Object.assign({}, keep, {values: v.job.values});
      refreshAll();
      changed(performance.now());
    });
  });
}

function downloadRecipe(recipe, i) {
  const base = ($('name').value.trim() || 'patch').replace(/\.json$/, '').split('/').pop();
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([JSON.stringify(recipe, null, 1) + '\n'], {type: 'application/json'}));
  a.download = base + '-variation-' + (i + 1) + '.recipe.json';
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  status('downloaded ' + a.download);
}

// ---------------------------------------------------------------- A/B

function storeSnap(slot) {
  S.snap[slot] = snapshot();
  $('recall-' + slot).classList.add('on');
  status('stored ' + slot.toUpperCase());
}

function recallSnap(slot) {
  if (!S.snap[slot]) { status('nothing stored as ' + slot.toUpperCase() + ' yet', true); return; }
  remember();
  restore(S.snap[slot]);
  status('listening to ' + slot.toUpperCase());
}

// ---------------------------------------------------------------- start

function wire() {
  $('save').addEventListener('click', save);
  $('new').addEventListener('click', () => { remember(); setJob(defaultJob(), {name: null, hash: null, index: 0, preset: false}); });
  $('export').addEventListener('click', exportAudio);
  $('copy-json').addEventListener('click', () => copyText(JSON.stringify(S.job, null, 2) + '\n', 'the job JSON'));
  $('copy-python').addEventListener('click', () => copyText(pythonSnippet(), 'a Python snippet'));
  $('undo').addEventListener('click', undo);
  $('redo').addEventListener('click', redo);
  $('store-a').addEventListener('click', () => storeSnap('a'));
  $('store-b').addEventListener('click', () => storeSnap('b'));
  $('recall-a').addEventListener('click', () => recallSnap('a'));
  $('recall-b').addEventListener('click', () => recallSnap('b'));
  $('play').addEventListener('click', () => { if (A.playing) stop(); else play(); });
  $('loop').addEventListener('change', () => { if (A.voice) A.voice.source.loop = $('loop').checked; });
  $('search').addEventListener('input', () => { S.listIndex = -1; showList(); });
  $('search').addEventListener('keydown', (e) => { if (e.key === 'ArrowDown') { e.preventDefault(); $('patch-list').focus(); pick(0); } });
  $('patch-list').addEventListener('keydown', listKey);
  $('random').addEventListener('click', pickRandom);
  $('refresh').addEventListener('click', loadList);
  $('job-index').addEventListener('change', () => {
    if (S.loadedDoc) openPatch(S.loadedDoc.entry, Number($('job-index').value));
  });
  const phraseField = (id, key, min) => $(id).addEventListener('change', () => {
    const x = parseFloat($(id).value);
    if (!Number.isFinite(x) || x < min) { showPhrase(); return; }
    remember();
    S.job[key] = x;
    changed(performance.now());
  });
  phraseField('beats', 'beats', 0.0625);
  phraseField('bpm', 'bpm', 1);
  phraseField('rate', 'rate', 1000);
  for (const [id, field] of [['n-pitch', 'pitch'], ['n-start', 'start'], ['n-duration', 'duration'], ['n-vel', 'vel']]) {
    $(id).addEventListener('change', () => {
      const x = parseFloat($(id).value);
      if (Number.isFinite(x)) editNote(field, x); else showPhrase();
    });
  }
  $('n-slide').addEventListener('change', () => editNote('slide', $('n-slide').checked));
  $('n-delete').addEventListener('click', deleteNote);
  $('grid').addEventListener('pointerdown', gridClick);
  let drawing = false;
  const lanes = $('locks');
  lanes.addEventListener('pointerdown', (e) => { drawing = true; lanes.setPointerCapture(e.pointerId); lockDraw(e, true); });
  lanes.addEventListener('pointermove', (e) => { if (drawing) lockDraw(e, false); });
  lanes.addEventListener('pointerup', () => { drawing = false; });
  $('lock-key').addEventListener('change', () => { S.lockKey = $('lock-key').value; drawLocks(); });
  $('lock-clear').addEventListener('click', () => {
    remember();
    for (const lock of S.job.locks || []) if (lock.values) delete lock.values[S.lockKey];
    S.job.locks = (S.job.locks || []).filter((l) => l.values && Object.keys(l.values).length);
    changed(performance.now());
  });
  $('mutate').addEventListener('click', () => makeVariations('mutate'));
  $('jitter').addEventListener('click', () => makeVariations('jitter'));
  document.addEventListener('keydown', onKey);
}

async function start() {
  wire();
  try {
    const d = await (await api('GET', 'parameters')).json();
    S.params = d.parameters;
    S.sections = d.sections;
    S.limits = d.limits;
    for (const p of S.params) S.byKey[p.key] = p;
  } catch (e) { status(e.message, true); return; }
  const select = $('lock-key');
  const titles = Object.fromEntries(S.sections.map((s) => [s.key, s.title]));
  for (const p of S.params) {
    const o = document.createElement('option');
    o.value = p.key;
    o.textContent = titles[p.section] + ': ' + p.name;
    select.appendChild(o);
  }
  select.value = S.lockKey;
  buildControls();
  buildKeyboard();
  buildVariationControls();
  startMidi();
  setJob(defaultJob(), {name: null, hash: null, index: 0, preset: false});
  await loadList();
  document.body.dataset.ready = '1';
}

start();
