'use strict';
// The page: the rate table, one patient in the form, a cohort on workers.
// The model runs in WebAssembly (voralex.js); nothing leaves the machine.

const $ = (id) => document.getElementById(id);
const SVG_NS = 'http://www.w3.org/2000/svg';
const utf8 = new TextDecoder('utf-8');

let compiled = null;     // the model's WebAssembly module, compiled once for this thread and the workers
let model = null;        // the module on this thread: the table and the form
let tableBytes = null;   // the bytes of the table in use, for the workers
let tableName = '';
let tableOk = false;

// The form never submits itself: before the model runs, Enter does nothing
// (and nothing typed goes into the address).
$('patient-form').addEventListener('submit', (e) => {
  e.preventDefault();
  if (model && tableOk) computePatient();
});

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
  return utf8.decode(model.HEAPU8.subarray(model._vx_out(), model._vx_out() + model._vx_out_size()));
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
  clearResult();
  // Nothing computed on another table is the cohort's any more.
  const { stopped, cleared } = abandonCohort();
  if (stopped) $('cohort-status').textContent = 'Cancelled: the rate table changed.';
  else if (cleared) $('cohort-status').textContent = 'The rate table changed: compute the cohort again.';
}

// A data file as voralex-batch reads one: no more than the bytes it would
// read before refusing the file.
async function readTable(file) {
  useTable(new Uint8Array(await file.slice(0, model._vx_table_max_bytes()).arrayBuffer()), file.name, false);
}

async function loadSample() {
  const response = await fetch('sample-rates.dat');
  useTable(new Uint8Array(await response.arrayBuffer()), 'sample-rates.dat', true);
}

// ---- one patient -------------------------------------------------------------

const FIELDS = ['age', 'rr', 'years', 'prevalence', 'rr_lower', 'rr_upper'];
// The two ends of the relative risk's interval share one place for their error.
const errorOf = (field) => $(field === 'rr_lower' || field === 'rr_upper' ? 'ci-error' : `${field}-error`);

function clearResult() {
  for (const f of FIELDS) {
    errorOf(f).textContent = '';
    $(f).removeAttribute('aria-invalid');
  }
  $('result-for').textContent = '';
  $('result-text').textContent = '';
  $('result-full').textContent = '';
  $('result-note').textContent = '';
  $('result-error').textContent = '';
  $('curve-figure').hidden = true;
}

function computePatient() {
  clearResult();
  const correction = $('correction-on').checked;
  const texts = [$('age').value, $('rr').value, $('years').value, correction ? $('prevalence').value : '',
    $('rr_lower').value, $('rr_upper').value];
  withBytes(texts.map(bytesOf), (...args) => model._vx_patient(...args, correction ? 1 : 0));
  const r = JSON.parse(answer());
  if (r.field !== undefined) {
    if (FIELDS.includes(r.field)) showFieldError(r.field, r.message);
    else $('result-error').textContent = r.message;
    return;
  }
  // The inputs the result belongs to; any change to them clears it.
  const [age, rr, years, prevalence, lower, upper] = texts.map((t) => t.trim());
  const interval = r.lower === undefined ? '' : ` (interval ${lower} to ${upper})`;
  $('result-for').textContent = `For age ${age}, relative risk ${rr}${interval} and ${years} years, ` +
    (correction ? `with a prevalence of the risk factor of ${prevalence}%:` : 'without the prevalence correction:');
  const text = $('result-text');
  text.textContent = `Probability that the patient will suffer the outcome by age ${r.age_reached}: `;
  const value = document.createElement('strong');
  value.textContent = r.f53;
  text.append(value);
  if (r.lower !== undefined) text.append(` (${r.lower_f53} to ${r.upper_f53})`);
  $('result-full').textContent = `At full single precision: ${r.probability}` +
    (r.lower === undefined ? '' : ` (${r.lower} to ${r.upper})`);
  if (r.unordered) {
    $('result-note').textContent = 'The limits do not bracket the probability: the table has negative rates, or ' +
      'the relative risk is very high. They are shown as computed.';
  }
  drawCurve(r);
}

function showFieldError(field, message) {
  errorOf(field).textContent = message;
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
  const lower = (r.curve_lower || []).map(Number), upper = (r.curve_upper || []).map(Number);
  const W = 640, H = 320, left = 60, right = 620, top = 20, bottom = 280;
  const endAge = Math.max(r.age_reached, r.start_age + values.length, r.start_age + 1);
  const top_value = niceCeiling(Math.max(...values, ...upper, ...lower, Number(r.probability), 0.001));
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
  if (upper.length > 0 && upper.length === lower.length) {
    // The band between the curves at the two ends of the relative risk's interval.
    const along = (v) => [[r.start_age, 0], ...v.map((p, i) => [r.start_age + i + 1, p])];
    const band = [...along(upper), ...along(lower).reverse()];
    svg.append(svgElement('polygon', { points: band.map(([a, p]) => `${x(a)},${y(p)}`).join(' '),
      fill: '#0b57d0', 'fill-opacity': 0.15, stroke: 'none' }));
  }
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
  file: null,        // the picked File, read by the workers part by part
  run: null,         // the Run in progress
  plot: null,        // the worker drawing the plot
  results: null,     // Blob of the results CSV
  curves: null,      // Blob of the curves CSV
  computed: false,
  computedRows: 0,
};

function updateCohortButtons() {
  const running = cohort.run !== null;
  $('cohort-run').disabled = running || !cohort.file || !tableOk;
  $('cohort-cancel').disabled = !running;
  $('download-results').disabled = running || !cohort.results;
  $('download-curves').disabled = running || !cohort.computed;
  $('plot-run').disabled = running || !cohort.computed;
}

// One worker per core, at most 8 (beyond, each worker's own start costs
// more than it saves); ?workers=N sets it, up to the cores there are.
function workerCount() {
  const cores = Math.max(1, navigator.hardwareConcurrency || 1);
  const asked = Math.floor(Number(new URLSearchParams(location.search).get('workers')));
  if (asked >= 1) return Math.min(asked, cores);
  return Math.min(cores, 8);
}

// What the page says when a worker stops (`m` the worker's "failed"
// message): what failed, and what to do.
function workerFailed(name, m) {
  if (m.reason === 'memory') {
    return `${name}: the computation stopped, most likely for want of memory (the model in a worker could not go on). ` +
      'Split the file into smaller ones, or compute it with voralex-batch.';
  }
  if (m.reason === 'unreadable') return `${name} can no longer be read (was it changed or moved after it was picked?): pick it again.`;
  return `${name}: the computation stopped: a worker failed (${m.message}). ` +
    'Reload the page and try again, or compute the file with voralex-batch.';
}

// A run of the cohort's file through the workers, on the table and the file
// it started with.  Its promise resolves with the output's Blob and the
// summary, or null when stopped; once it is over, nothing more of it reaches
// the page.
class Run {
  constructor(mode) {
    this.mode = mode;
    this.file = cohort.file;
    this.table = tableBytes;
    this.workers = [];
    this.over = false;
    this.abandoned = false;  // stopped by a change of the table or the file
    this.promise = new Promise((resolve, reject) => { this.resolve = resolve; this.reject = reject; });
    this.start().catch((e) => this.fail(e));
  }

  stop() {
    this.over = true;
    this.workers.forEach((w) => w.terminate());
    this.workers = [];
  }

  finish(value) {
    if (this.over) return;
    this.stop();
    this.resolve(value);
  }

  fail(error) {
    if (this.over) return;
    this.stop();
    this.reject(error);
  }

  cancel() { this.finish(null); }

  abandon() {
    this.abandoned = true;
    this.finish(null);
  }

  // A worker whose messages go to `handle` while the run goes on.
  worker(handle) {
    const w = new Worker('worker.js');
    this.workers.push(w);
    const failed = (m) => this.fail(new Error(workerFailed(this.file.name, m)));
    w.onerror = (e) => { e.preventDefault(); failed({ reason: 'other', message: e.message || 'no reason given' }); };
    w.onmessageerror = () => failed({ reason: 'other', message: 'a message could not be read' });
    w.onmessage = (e) => {
      if (this.over) return;
      if (e.data.type === 'failed') failed(e.data);
      else handle(e.data, w);
    };
    return w;
  }

  async start() {
    const count = workerCount();
    const module = await compiled;
    if (this.over) return;
    const parts = count === 1 ? [{ pieces: [[0, this.file.size]], lineOffset: 0 }] : await this.cut(module, count);
    if (this.over) return;
    $('cohort-status').textContent = this.mode === 0 ? 'Computing…' : 'Computing the curves…';
    $('cohort-progress').value = 0;
    this.compute(module, parts);
  }

  // The file's parts, cut at the starts of records by one worker, whose
  // memory goes with it; the bytes read show as progress.
  cut(module, count) {
    $('cohort-status').textContent = `Dividing ${this.file.name} among ${count} workers…`;
    return new Promise((resolve) => {
      const w = this.worker((m) => {
        if (m.type === 'cutting') {
          $('cohort-progress').value = this.file.size > 0 ? m.done / this.file.size : 1;
          return;
        }
        w.terminate();
        this.workers = this.workers.filter((x) => x !== w);
        const starts = [m.headerEnd, ...m.cuts.map((c) => c.offset), this.file.size];
        const lines = [m.headerLines, ...m.cuts.map((c) => c.lines)];
        const header = [0, m.headerEnd];
        resolve(lines.map((l, i) => ({
          pieces: i === 0 ? [[0, starts[1]]] : [header, [starts[i], starts[i + 1]]],
          lineOffset: l - m.headerLines,
        })));
      });
      w.postMessage({ type: 'cut', module, file: this.file, parts: count });
    });
  }

  compute(module, parts) {
    const chunkRows = model._vx_chunk_rows(this.mode);  // the library's chunk, as voralex-batch's
    const outputs = parts.map(() => []), lines = parts.map(() => []), unordered = parts.map(() => []);
    let header = null, rows = 0, rejected = 0, opened = 0, chunksTotal = 0, chunksDone = 0, finished = 0;
    parts.forEach((part, i) => {
      const w = this.worker((m) => {
        if (m.type === 'opened') {
          if (!m.ok) { this.fail(new Error(`${this.file.name}: ${m.message}`)); return; }
          if (header === null) header = m.header;
          rows += m.rows;
          chunksTotal += Math.ceil(m.rows / chunkRows);
          ++opened;
        } else if (m.type === 'chunk') {
          outputs[i][m.chunk] = m.bytes;
          rejected += m.rejected;
          if (m.lines !== '') lines[i].push(m.lines);
          if (m.unordered !== '') unordered[i].push(m.unordered);
          ++chunksDone;
          $('cohort-progress').value = opened === parts.length && chunksTotal > 0 ? chunksDone / chunksTotal : 0;
        } else if (m.type === 'done' && ++finished === parts.length) {
          const first = lines.flat().join(',').split(',').filter((l) => l !== '');
          const notBracketed = unordered.flat().join(',').split(',').filter((l) => l !== '');
          this.finish({ blob: new Blob([header, ...outputs.flat()], { type: 'text/csv' }), rows, rejected, lines: first,
            unordered: notBracketed });
        }
      });
      w.postMessage({ type: 'run', module, table: this.table, file: this.file, pieces: part.pieces,
        lineOffset: part.lineOffset, mode: this.mode, chunkRows });
    });
  }
}

// voralex-batch's warning about the rows whose limits do not bracket their probability.
function unorderedSummary(name, r) {
  if (r.unordered.length === 0) return '';
  withBytes([bytesOf(r.unordered.join(','))], (p, n) => model._vx_rejected_summary(r.unordered.length, r.rows, p, n, 1));
  return `${name}: ${answer()}`;
}

// voralex-batch's closing words about rejected rows.
function rejectedSummary(name, r) {
  if (r.rejected === 0) return '';
  withBytes([bytesOf(r.lines.join(','))], (p, n) => model._vx_rejected_summary(r.rejected, r.rows, p, n, 0));
  return `${name}: ${answer()}`;
}

function forgetResults() {
  cohort.results = null;
  cohort.curves = null;
  cohort.computed = false;
  if (cohort.plot) cohort.plot.terminate();
  cohort.plot = null;
  $('plot-status').textContent = '';
  $('plot').replaceChildren();
  $('plot-figure').hidden = true;
}

// The table or the file changed: what ran or was computed on the old ones
// stops and goes.  Says whether a run was stopped, or results cleared.
function abandonCohort() {
  const run = cohort.run;
  const cleared = cohort.computed || cohort.results !== null;
  cohort.run = null;
  forgetResults();
  if (run) {
    run.abandon();
    $('cohort-progress').value = 0;
  }
  updateCohortButtons();
  return { stopped: run !== null, cleared };
}

async function computeCohort(mode) {
  $('cohort-error').textContent = '';
  $('cohort-progress').value = 0;
  if (mode === 0) forgetResults();
  const run = new Run(mode);
  cohort.run = run;
  updateCohortButtons();
  const name = run.file.name;
  const started = performance.now();
  try {
    const r = await run.promise;
    if (run.abandoned) return;
    const seconds = ((performance.now() - started) / 1000).toFixed(2);
    if (r === null) {
      $('cohort-status').textContent = 'Cancelled.';
      $('cohort-progress').value = 0;
    } else if (mode === 0) {
      cohort.results = r.blob;
      cohort.computed = true;
      cohort.computedRows = r.rows - r.rejected;
      $('cohort-status').textContent = `${r.rows - r.rejected} of ${r.rows} ${r.rows === 1 ? 'row' : 'rows'} ` +
        `computed in ${seconds} s.`;
      $('cohort-error').textContent = [unorderedSummary(name, r), rejectedSummary(name, r)].filter((t) => t !== '').join('\n');
      $('cohort-status').dataset.seconds = seconds;
    } else {
      cohort.curves = r.blob;
      $('cohort-status').textContent = `The curves of ${r.rows - r.rejected} patients computed in ${seconds} s.`;
      download(r.blob, 'voralex-curves.csv');
    }
  } catch (e) {
    if (run.abandoned) return;
    $('cohort-status').textContent = '';
    $('cohort-progress').value = 0;
    $('cohort-error').textContent = e.message;
  } finally {
    if (cohort.run === run) cohort.run = null;
    updateCohortButtons();
  }
}

// A patients file picked: what ran or was computed on the one before goes.
function pickCohortFile(f) {
  const { stopped } = abandonCohort();
  const before = cohort.file;
  cohort.file = f;
  $('cohort-error').textContent = '';
  $('cohort-progress').value = 0;
  $('cohort-status').textContent = `${f.name}: ${f.size} bytes, ready.` +
    (stopped ? ` The run of ${before.name} was cancelled.` : '');
  updateCohortButtons();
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
async function plotCohort() {
  const wanted = $('plot-which').value.split(',').map((s) => s.trim()).filter((s) => s !== '');
  const labels = wanted.flatMap((w) => /^[0-9]+$/.test(w) ? [w, `line ${w}`] : [w]);
  $('plot-status').textContent = 'Drawing…';
  if (cohort.plot) cohort.plot.terminate();
  const w = new Worker('worker.js');
  cohort.plot = w;
  const name = cohort.file.name;
  w.onerror = (e) => {
    e.preventDefault();
    w.onmessage({ data: { type: 'failed', reason: 'other', message: e.message || 'no reason given' } });
  };
  w.onmessage = (e) => {
    const m = e.data;
    if (cohort.plot !== w) return;  // a plot of a table or file no longer in use
    w.terminate();
    cohort.plot = null;
    const box = $('plot');
    box.replaceChildren();
    if (m.type === 'failed') {
      $('plot-status').textContent = workerFailed(name, m);
      $('plot-figure').hidden = true;
      return;
    }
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
  w.postMessage({ type: 'plot', module: await compiled, table: tableBytes, tableName, file: cohort.file,
    wanted: labels.join('\n'), computed: cohort.computedRows });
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

// The model on a module compiled once: the workers take the same module.
function instantiate(module) {
  return new Promise((resolve, reject) => {
    createVoralex({
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module), reject);
        return {};
      },
    }).then(resolve, reject);
  });
}

// A file input whose file is read each time one is picked, the same file
// too (the browser says nothing when the same name is picked again).
function onPick(input, use) {
  let before = null;  // the files shown before the dialog, kept apart (clearing the input empties its own list)
  input.addEventListener('click', () => {
    before = new DataTransfer();
    for (const f of input.files) before.items.add(f);
    input.value = '';
  });
  input.addEventListener('cancel', () => { if (before) input.files = before.files; });
  input.addEventListener('change', () => { if (input.files.length > 0) use(input.files[0]); });
}

async function start() {
  setUpTabs();
  compiled = WebAssembly.compileStreaming(fetch('voralex.wasm'));
  model = await instantiate(await compiled);
  $('patient-form').addEventListener('input', clearResult);
  for (const r of document.querySelectorAll('input[name="correction"]')) {
    r.addEventListener('change', () => {
      clearResult();
      $('prevalence').disabled = !$('correction-on').checked;
      if ($('correction-on').checked) $('prevalence').focus();
    });
  }
  onPick($('table-file'), readTable);
  $('table-sample').addEventListener('click', () => { $('table-file').value = ''; loadSample(); });
  onPick($('cohort-file'), pickCohortFile);
  $('cohort-run').addEventListener('click', () => computeCohort(0));
  $('cohort-cancel').addEventListener('click', () => { if (cohort.run) cohort.run.cancel(); });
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
