'use strict';
// The page: the rate table, one patient in the form, a cohort on workers.
// The model runs in WebAssembly (voralex.js); nothing leaves the machine.

const $ = (id) => document.getElementById(id);
const SVG_NS = 'http://www.w3.org/2000/svg';
const latin1 = new TextDecoder('latin1');

let model = null;        // the module on this thread: the table and the form
let tableBytes = null;   // the bytes of the table in use, for the workers
let tableName = '';
let tableOk = false;

// ---- calls into the module ------------------------------------------------

function bytesOf(text) {
  return new TextEncoder().encode(text);
}

// Copies byte arrays into the module's memory, calls fn with (pointer,
// length) pairs, frees them.
function withBytes(arrays, fn) {
  const held = arrays.map((a) => {
    const p = model._vx_alloc(a.length);
    model.HEAPU8.set(a, p);
    return [p, a.length];
  });
  try {
    return fn(...held.flat());
  } finally {
    held.forEach(([p]) => model._vx_free(p));
  }
}

function answer() {
  return latin1.decode(model.HEAPU8.subarray(model._vx_out(), model._vx_out() + model._vx_out_size()));
}

// ---- the table --------------------------------------------------------------

function useTable(bytes, name, sample) {
  const ok = withBytes([bytes], (p, n) => model._vx_table(p, n));
  const info = JSON.parse(answer());
  tableBytes = bytes;
  tableName = name;
  tableOk = ok === 1;
  // Values read cut, as the calculator reads them: a note, not a refusal.
  $('table-note').textContent = tableOk ? info.warnings.map((w) => `${name}: ${w}`).join('\n') : '';
  if (tableOk) {
    $('table-error').textContent = '';
    const added = info.added_rows > 0 ? `, ${info.added_rows} added to reach age 105` : '';
    $('table-status').textContent = `${sample ? 'The bundled sample table' : name}: ${info.data_rows} rows of ` +
      `${info.width}-year intervals from age ${info.first_age}${added}.`;
  } else {
    $('table-status').textContent = `${name} is refused.`;
    $('table-error').textContent = `${name}: ${info.message}`;
  }
  $('compute').disabled = !tableOk;
  if (!tableOk) clearResult();
  // Results of another table are no longer the cohort's.
  cohort.results = null;
  cohort.curves = null;
  cohort.computed = false;
  updateCohortButtons();
  clearResult();
}

async function loadSample() {
  const response = await fetch('sample-rates.dat');
  useTable(new Uint8Array(await response.arrayBuffer()), 'sample-rates.dat', true);
}

// ---- one patient -------------------------------------------------------------

const FIELDS = ['age', 'rr', 'years', 'prevalence'];

function clearResult() {
  for (const f of FIELDS) {
    $(`${f}-error`).textContent = '';
    $(f).removeAttribute('aria-invalid');
  }
  $('result-text').textContent = '';
  $('result-full').textContent = '';
  $('result-error').textContent = '';
  $('curve-figure').hidden = true;
}

function computePatient() {
  clearResult();
  const correction = $('correction-on').checked;
  const texts = [$('age').value, $('rr').value, $('years').value, correction ? $('prevalence').value : ''];
  if (correction && texts[3] === '') {
    showFieldError('prevalence', 'prevalence is empty');
    return;
  }
  withBytes(texts.map(bytesOf), (...args) => model._vx_patient(...args));
  const r = JSON.parse(answer());
  if (r.field !== undefined) {
    if (FIELDS.includes(r.field)) showFieldError(r.field, r.message);
    else $('result-error').textContent = r.message;
    return;
  }
  const text = $('result-text');
  text.textContent = `Probability that the patient will suffer the outcome by age ${r.age_reached}: `;
  const value = document.createElement('strong');
  value.textContent = r.f53;
  text.append(value);
  $('result-full').textContent = `At full single precision: ${r.probability}`;
  drawCurve(r);
}

function showFieldError(field, message) {
  $(`${field}-error`).textContent = message;
  $(field).setAttribute('aria-invalid', 'true');
}

function svgElement(name, attributes, text) {
  const e = document.createElementNS(SVG_NS, name);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, String(v));
  if (text !== undefined) e.textContent = text;
  return e;
}

// The yearly curve from the start age, with the age reached marked.
function drawCurve(r) {
  const box = $('curve');
  box.replaceChildren();
  const values = r.curve.map(Number);
  const W = 640, H = 320, left = 60, right = 620, top = 20, bottom = 280;
  const endAge = Math.max(r.age_reached, r.start_age + values.length, r.start_age + 1);
  const top_value = niceCeiling(Math.max(...values, Number(r.probability), 0.001));
  const x = (age) => left + (age - r.start_age) / (endAge - r.start_age) * (right - left);
  const y = (p) => bottom - p / top_value * (bottom - top);
  const svg = svgElement('svg', { viewBox: `0 0 ${W} ${H}`, width: W, height: H, role: 'img',
    'aria-label': `Cumulative probability from age ${r.start_age} to age ${r.age_reached}, reaching ${r.f53}`,
    'font-family': 'sans-serif', 'font-size': 12 });
  svg.append(svgElement('line', { x1: left, y1: bottom, x2: right, y2: bottom, stroke: '#1a1a1a' }));
  svg.append(svgElement('line', { x1: left, y1: top, x2: left, y2: bottom, stroke: '#1a1a1a' }));
  let decimals = 0;
  while (decimals < 6 && Math.abs(Math.round(top_value / 4 * 10 ** decimals) - top_value / 4 * 10 ** decimals) > 1e-9) ++decimals;
  for (let k = 0; k <= 4; ++k) {
    const p = top_value * k / 4;
    svg.append(svgElement('text', { x: left - 6, y: y(p) + 4, 'text-anchor': 'end', fill: '#1a1a1a' }, p.toFixed(decimals)));
    svg.append(svgElement('line', { x1: left, y1: y(p), x2: right, y2: y(p), stroke: '#d9d9d9' }));
  }
  const step = Math.max(1, Math.ceil((endAge - r.start_age) / 10));
  for (let a = r.start_age; a <= endAge; a += step) {
    svg.append(svgElement('text', { x: x(a), y: bottom + 16, 'text-anchor': 'middle', fill: '#1a1a1a' }, a));
  }
  svg.append(svgElement('text', { x: (left + right) / 2, y: H - 4, 'text-anchor': 'middle', fill: '#1a1a1a' }, 'Age'));
  const points = [[r.start_age, 0], ...values.map((v, i) => [r.start_age + i + 1, v])];
  svg.append(svgElement('polyline', { points: points.map(([a, p]) => `${x(a)},${y(p)}`).join(' '),
    fill: 'none', stroke: '#0b57d0', 'stroke-width': 2 }));
  const mx = x(r.age_reached);
  svg.append(svgElement('line', { x1: mx, y1: top, x2: mx, y2: bottom, stroke: '#b34700', 'stroke-dasharray': '5 4' }));
  svg.append(svgElement('circle', { cx: mx, cy: y(Number(r.probability)), r: 4, fill: '#b34700' }));
  svg.append(svgElement('text', { x: mx - 6, y: top + 12, 'text-anchor': 'end', fill: '#1a1a1a' },
    `age ${r.age_reached}: ${r.f53}`));
  box.append(svg);
  $('curve-figure').hidden = false;
}

function niceCeiling(v) {
  const p = Math.pow(10, Math.floor(Math.log10(v)));
  for (const m of [1, 2, 2.5, 5, 10]) if (m * p >= v) return m * p;
  return 10 * p;
}

// ---- a cohort ---------------------------------------------------------------

const cohort = {
  file: null,        // the picked File
  bytes: null,       // its bytes
  workers: [],
  running: false,
  results: null,     // Blob of the results CSV
  curves: null,      // Blob of the curves CSV
  computed: false,
};

function updateCohortButtons() {
  $('cohort-run').disabled = cohort.running || !cohort.bytes || !tableOk;
  $('cohort-cancel').disabled = !cohort.running;
  $('download-results').disabled = cohort.running || !cohort.results;
  $('download-curves').disabled = cohort.running || !cohort.computed;
  $('plot-run').disabled = cohort.running || !cohort.computed;
}

function stopWorkers() {
  cohort.workers.forEach((w) => w.terminate());
  cohort.workers = [];
}

// One worker per core, at most 8 (beyond, each worker's own start and its
// pass over the file cost more than it saves); ?workers=N sets it.
function workerCount() {
  const asked = Number(new URLSearchParams(location.search).get('workers'));
  if (asked >= 1) return Math.min(asked, 64);
  return Math.max(1, Math.min(navigator.hardwareConcurrency || 1, 8));
}

// Runs the open file through the workers: resolves with the output's Blob
// and the summary, or null when cancelled.
function runCohort(mode) {
  stopWorkers();
  const count = workerCount();
  const chunkRows = model._vx_chunk_rows(mode);  // the library's chunk, as voralex-batch's
  return new Promise((resolve, reject) => {
    let header = null, rows = 0, chunksTotal = -1, chunksDone = 0, rejected = 0;
    const parts = [], lines = [];
    let finished = 0;
    cohort.cancel = () => { stopWorkers(); resolve(null); };
    for (let i = 0; i < count; ++i) {
      const w = new Worker('worker.js');
      cohort.workers.push(w);
      w.onerror = (e) => { stopWorkers(); reject(new Error(e.message || 'a worker failed')); };
      w.onmessage = (e) => {
        const m = e.data;
        if (m.type === 'opened') {
          if (!m.ok) { stopWorkers(); reject(new Error(`${cohort.file.name}: ${m.message}`)); return; }
          if (header === null) {
            header = m.header;
            rows = m.rows;
            chunksTotal = Math.ceil(rows / chunkRows);
          }
        } else if (m.type === 'chunk') {
          parts[m.chunk] = m.bytes;
          rejected += m.rejected;
          if (m.lines !== '') lines[m.chunk] = m.lines;
          ++chunksDone;
          $('cohort-progress').value = chunksTotal > 0 ? chunksDone / chunksTotal : 1;
        } else if (m.type === 'done') {
          if (++finished === count) {
            const first = lines.filter((l) => l !== undefined).join(',').split(',').filter((l) => l !== '');
            resolve({ blob: new Blob([header, ...parts], { type: 'text/csv' }), rows, rejected, lines: first });
          }
        }
      };
      // Each worker gets its own copy of the bytes.
      w.postMessage({ type: 'run', table: tableBytes, csv: cohort.bytes, mode, index: i, count, chunkRows });
    }
  });
}

// voralex-batch's closing words about rejected rows.
function rejectedSummary(r) {
  if (r.rejected === 0) return '';
  const shown = r.lines.slice(0, 10).join(', ') + (r.rejected > 10 ? ', ...' : '');
  return `${cohort.file.name}: ${r.rejected} of ${r.rows} ${r.rows === 1 ? 'row' : 'rows'} rejected ` +
    `(line${r.rejected === 1 ? ' ' : 's '}${shown}); ${r.rejected === 1 ? 'its error column says why' : 'their error column says why'}`;
}

async function computeCohort(mode) {
  $('cohort-error').textContent = '';
  $('cohort-progress').value = 0;
  cohort.running = true;
  if (mode === 0) { cohort.results = null; cohort.curves = null; cohort.computed = false; }
  updateCohortButtons();
  $('cohort-status').textContent = mode === 0 ? 'Computing…' : 'Computing the curves…';
  const started = performance.now();
  try {
    const r = await runCohort(mode);
    const seconds = ((performance.now() - started) / 1000).toFixed(2);
    if (r === null) {
      $('cohort-status').textContent = 'Cancelled.';
      $('cohort-progress').value = 0;
    } else {
      if (mode === 0) {
        cohort.results = r.blob;
        cohort.computed = true;
        cohort.computedRows = r.rows - r.rejected;
        $('cohort-status').textContent = `${r.rows - r.rejected} of ${r.rows} ${r.rows === 1 ? 'row' : 'rows'} ` +
          `computed in ${seconds} s.`;
        $('cohort-error').textContent = rejectedSummary(r);
        $('cohort-status').dataset.seconds = seconds;
      } else {
        cohort.curves = r.blob;
        $('cohort-status').textContent = `The curves of ${r.rows - r.rejected} patients computed in ${seconds} s.`;
        download(r.blob, 'voralex-curves.csv');
      }
    }
  } catch (e) {
    $('cohort-status').textContent = '';
    $('cohort-error').textContent = e.message;
  } finally {
    cohort.running = false;
    cohort.cancel = null;
    stopWorkers();
    updateCohortButtons();
  }
}

function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

// The chosen patients' curves, drawn by the module as voralex-batch draws them.
function plotCohort() {
  const wanted = $('plot-which').value.split(',').map((s) => s.trim()).filter((s) => s !== '');
  const labels = wanted.flatMap((w) => /^[0-9]+$/.test(w) ? [w, `line ${w}`] : [w]);
  $('plot-status').textContent = 'Drawing…';
  const w = new Worker('worker.js');
  w.onmessage = (e) => {
    const m = e.data;
    if (m.type !== 'plot') return;
    w.terminate();
    const box = $('plot');
    box.replaceChildren();
    if (m.drawn === 0) {
      $('plot-status').textContent = 'No computed patient has those ids or line numbers.';
      $('plot-figure').hidden = true;
      return;
    }
    const doc = new DOMParser().parseFromString(m.svg, 'image/svg+xml');
    const svg = document.importNode(doc.documentElement, true);
    svg.setAttribute('role', 'img');
    svg.setAttribute('aria-label', `Cumulative probability of ${m.drawn} patients`);
    box.append(svg);
    $('plot-status').textContent = `${m.drawn} ${m.drawn === 1 ? 'patient' : 'patients'} drawn (at most 12).`;
    $('plot-figure').hidden = false;
  };
  w.postMessage({ type: 'plot', table: tableBytes, tableName, csv: cohort.bytes, wanted: labels.join('\n'),
    computed: cohort.computedRows });
}

// ---- tabs -------------------------------------------------------------------

function selectTab(tab, focus) {
  for (const t of document.querySelectorAll('[role="tab"]')) {
    const on = t === tab;
    t.setAttribute('aria-selected', String(on));
    t.tabIndex = on ? 0 : -1;
    $(t.getAttribute('aria-controls')).hidden = !on;
  }
  if (focus) tab.focus();
}

function setUpTabs() {
  const tabs = [...document.querySelectorAll('[role="tab"]')];
  for (const t of tabs) {
    t.addEventListener('click', () => selectTab(t, false));
    t.addEventListener('keydown', (e) => {
      const i = tabs.indexOf(t);
      let next = null;
      if (e.key === 'ArrowRight') next = tabs[(i + 1) % tabs.length];
      else if (e.key === 'ArrowLeft') next = tabs[(i + tabs.length - 1) % tabs.length];
      else if (e.key === 'Home') next = tabs[0];
      else if (e.key === 'End') next = tabs[tabs.length - 1];
      if (next) { e.preventDefault(); selectTab(next, true); }
    });
  }
}

// ---- start ------------------------------------------------------------------

async function start() {
  setUpTabs();
  model = await createVoralex();
  $('patient-form').addEventListener('submit', (e) => { e.preventDefault(); computePatient(); });
  for (const r of document.querySelectorAll('input[name="correction"]')) {
    r.addEventListener('change', () => {
      $('prevalence').disabled = !$('correction-on').checked;
      if ($('correction-on').checked) $('prevalence').focus();
    });
  }
  $('table-file').addEventListener('change', async () => {
    const f = $('table-file').files[0];
    if (f) useTable(new Uint8Array(await f.arrayBuffer()), f.name, false);
  });
  $('table-sample').addEventListener('click', () => { $('table-file').value = ''; loadSample(); });
  $('cohort-file').addEventListener('change', async () => {
    const f = $('cohort-file').files[0];
    cohort.file = f || null;
    cohort.bytes = null;  // Run waits for the new file's bytes: the old ones are not run under its name
    updateCohortButtons();
    cohort.bytes = f ? new Uint8Array(await f.arrayBuffer()) : null;
    cohort.results = null;
    cohort.curves = null;
    cohort.computed = false;
    $('cohort-status').textContent = f ? `${f.name}: ${f.size} bytes, ready.` : '';
    $('cohort-error').textContent = '';
    updateCohortButtons();
  });
  $('cohort-run').addEventListener('click', () => computeCohort(0));
  $('cohort-cancel').addEventListener('click', () => { if (cohort.cancel) cohort.cancel(); });
  $('download-results').addEventListener('click', () => download(cohort.results, 'voralex-results.csv'));
  $('download-curves').addEventListener('click', () => {
    if (cohort.curves) download(cohort.curves, 'voralex-curves.csv');
    else computeCohort(1);
  });
  $('plot-run').addEventListener('click', plotCohort);
  await loadSample();
  document.body.dataset.ready = 'true';
}

start().catch((e) => {
  $('table-error').textContent = `The model could not start: ${e.message}`;
});
