// The cohort tab: a patients file computed on workers, part by part, into
// the bytes voralex-batch writes; the downloads; the plot of a few patients.
import { $, download } from './dom.js';
import { Job, Reply, call, answerText, workerCount, workerFailed, startWorker, giveJob, warmWorker } from './bridge.js';
import { table } from './table.js';
import { drawChart } from './chart.js';

const cohort = {
  file: null,        // the picked File, read by the workers part by part
  run: null,         // the Run in progress
  plot: null,        // the worker giving the plot its curves
  results: null,     // Blob of the results CSV
  curves: null,      // Blob of the curves CSV
  computed: false,
  computedRows: 0,
};

function updateButtons() {
  const running = cohort.run !== null;
  $('cohort-run').disabled = running || !cohort.file || !table.ok;
  $('cohort-cancel').disabled = !running;
  $('download-results').disabled = running || !cohort.results;
  $('download-curves').disabled = running || !cohort.computed;
  $('plot-run').disabled = running || !cohort.computed || cohort.plot !== null;
  $('plot-cancel').disabled = cohort.plot === null;
}

// A run of the cohort's file through the workers, on the table and the file
// it started with.  Its promise resolves with the output's Blob and the
// summary, or null when stopped; once it is over, nothing more of it reaches
// the page.
class Run {
  constructor(mode) {
    this.mode = mode;
    this.file = cohort.file;
    this.table = table.bytes;
    this.tableName = table.name;
    this.workers = [];
    this.over = false;
    this.abandoned = false;  // stopped by a change of the table or the file
    this.promise = new Promise((resolve, reject) => { this.resolve = resolve; this.reject = reject; });
    try {
      this.start();
    } catch (e) {
      this.fail(e);
    }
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

  // A worker on `job` (`idle`, one of the run's that has ended its job or a
  // warm one, or a new one), whose replies go to `handle` while the run goes
  // on.
  worker(type, job, handle, idle = null) {
    const handled = (m, w) => { if (!this.over) handle(m, w); };
    const failed = (m) => this.fail(new Error(workerFailed(this.file.name, m)));
    if (idle !== null) return giveJob(idle, type, job, handled, failed);
    const w = startWorker(type, job, handled, failed);
    this.workers.push(w);
    return w;
  }

  // Each worker finds its own part; when the parts found so do not meet at
  // the start of a record (a cut fell in a quoted line end), one worker cuts
  // the file first and the parts are computed again.
  start() {
    this.workers.push(...takeWarm());
    const count = workerCount(this.file.size);
    $('cohort-status').dataset.workers = count;
    this.compute(Array.from({ length: count }, (_, i) => ({ part: i, parts: count })));
  }

  // The file's parts, cut at the starts of records by one of the run's
  // workers, all of which have ended their parts; the bytes read show as
  // progress.
  cut() {
    $('cohort-status').textContent = `Dividing ${this.file.name} among ${this.workers.length} workers…`;
    $('cohort-progress').value = 0;
    this.worker(Job.cut, { file: this.file, parts: this.workers.length }, (m) => {
      if (m.type === Reply.cutting) {
        $('cohort-progress').value = this.file.size > 0 ? m.done / this.file.size : 1;
        return;
      }
      const starts = [m.headerEnd, ...m.cuts.map((c) => c.offset), this.file.size];
      const header = [0, m.headerEnd];
      this.compute(starts.slice(0, -1).map((_, i) => ({
        pieces: i === 0 ? [[0, starts[1]]] : [header, [starts[i], starts[i + 1]]],
      })));
    }, this.workers[0]);
  }

  // The parts computed side by side; each part's rows come as Blobs, joined
  // into the output as a Blob of Blobs.
  compute(parts) {
    $('cohort-status').textContent = this.mode === 0 ? 'Computing…' : 'Computing the curves…';
    $('cohort-progress').value = 0;
    const state = parts.map(() => ({ blobs: [], lines: [], unordered: [], read: 0, end: 0, done: null }));
    const totals = { header: null, rows: 0, rejected: 0, finished: 0 };
    const idle = this.workers.slice();  // warm ones, or after a cut those that ended their first parts
    parts.forEach((part, i) => {
      this.worker(Job.run, { table: this.table, file: this.file, mode: this.mode, ...part }, (m) => {
        const s = state[i];
        if (m.type === Reply.opened) {
          if (!m.ok) { this.fail(new Error(`${this.file.name}: ${m.message}`)); return; }
          totals.header ??= m.header;
          s.end = m.end;
        } else if (m.type === Reply.chunk) {
          s.blobs.push(m.blob);
          totals.rows += m.rows;
          totals.rejected += m.rejected;
          if (m.lines !== '') s.lines.push(m.lines);
          if (m.unordered !== '') s.unordered.push(m.unordered);
          s.read = m.read;
          const read = state.reduce((n, x) => n + x.read, 0);
          $('cohort-progress').value = this.file.size > 0 ? Math.min(1, read / this.file.size) : 1;
        } else if (m.type === Reply.done) {
          s.done = m;
          if (++totals.finished === parts.length) this.partsDone(parts, state, totals);
        }
      }, idle[i] ?? null);
    });
  }

  // Every part is done: a part found by its worker must end where a record
  // ends, or the next one began inside a record and the file is cut again.
  // A part's lines count from its own start: the lines of the parts before
  // it are added.
  partsDone(parts, state, totals) {
    if (parts.some((p, k) => p.pieces === undefined && !state[k].done.whole && state[k].end < this.file.size)) {
      this.cut();
      return;
    }
    const shifted = (key) => {
      let before = 0;
      return state.flatMap((x) => {
        const lines = x[key].join(',').split(',').filter((l) => l !== '').map((l) => Number(l) + before);
        before += x.done.lines;
        return lines;
      });
    };
    this.finish({ blob: new Blob([totals.header, ...state.flatMap((x) => x.blobs)], { type: 'text/csv' }),
      rows: totals.rows, rejected: totals.rejected, lines: shifted('lines'), unordered: shifted('unordered') });
  }
}

// Workers started as a patients file is picked and after each run, as many
// as a run of the picked file takes, so that a run need not wait for their
// start; a run takes them all, and they end with it.
let warm = [];

function warmUp() {
  const count = workerCount(cohort.file ? cohort.file.size : 0);
  warm.splice(count).forEach((w) => w.terminate());  // those a smaller file does not need
  while (warm.length < count) warm.push(warmWorker());
}

function takeWarm() {
  const taken = warm;
  warm = [];
  return taken;
}

// voralex-batch's warning about the rows whose limits do not bracket their probability.
function unorderedSummary(name, r) {
  if (r.unordered.length === 0) return '';
  call('_vx_rejected_summary', { leading: [r.unordered.length, r.rows], items: [r.unordered.join(',')], trailing: [1] });
  return `${name}: ${answerText()}`;
}

// voralex-batch's closing words about rejected rows.
function rejectedSummary(name, r) {
  if (r.rejected === 0) return '';
  call('_vx_rejected_summary', { leading: [r.rejected, r.rows], items: [r.lines.join(',')], trailing: [0] });
  return `${name}: ${answerText()}`;
}

function forgetResults() {
  cohort.results = null;
  cohort.curves = null;
  cohort.computed = false;
  if (cohort.plot) cohort.plot.terminate();
  cohort.plot = null;
  $('plot-progress').value = 0;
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
  updateButtons();
  return { stopped: run !== null, cleared };
}

/// After a change of the table: nothing computed on another table is the cohort's any more.
export function tableChanged() {
  const { stopped, cleared } = abandonCohort();
  if (stopped) $('cohort-status').textContent = 'Cancelled: the rate table changed.';
  else if (cleared) $('cohort-status').textContent = 'The rate table changed: compute the cohort again.';
}

async function computeCohort(mode) {
  $('cohort-error').textContent = '';
  $('cohort-progress').value = 0;
  if (mode === 0) forgetResults();
  const run = new Run(mode);
  cohort.run = run;
  updateButtons();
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
      download(r.blob, downloadName(run.file.name, run.tableName, 'curves'));
    }
  } catch (e) {
    if (run.abandoned) return;
    $('cohort-status').textContent = '';
    $('cohort-progress').value = 0;
    $('cohort-error').textContent = e.message;
  } finally {
    if (cohort.run === run) cohort.run = null;
    updateButtons();
    warmUp();  // for the next run; the run's own workers have ended
  }
  // What the run came to, where the keyboard is.
  if (!run.abandoned) $($('cohort-status').textContent === '' ? 'cohort-error' : 'cohort-status').focus();
}

// A patients file picked: what ran or was computed on the one before goes.
function pickFile(f) {
  const { stopped } = abandonCohort();
  const before = cohort.file;
  cohort.file = f;
  $('cohort-error').textContent = '';
  $('cohort-progress').value = 0;
  $('cohort-status').textContent = `${f.name}: ${f.size} bytes, ready.` +
    (stopped ? ` The run of ${before.name} was cancelled.` : '');
  updateButtons();
  warmUp();
}

/// The ids or line numbers asked for in `text`, comma-separated; an id that
/// holds a comma or a quote is written in double quotes, its quotes doubled,
/// as in the CSV file.
export function parseWanted(text) {
  const wanted = [];
  let i = 0;
  while (i <= text.length) {
    while (text[i] === ' ' || text[i] === '\t') ++i;
    let item = '';
    if (text[i] === '"') {
      for (++i; i < text.length; ++i) {
        if (text[i] === '"' && text[i + 1] === '"') { item += '"'; ++i; } else if (text[i] === '"') { ++i; break; } else item += text[i];
      }
      const comma = text.indexOf(',', i);
      i = comma < 0 ? text.length + 1 : comma + 1;
    } else {
      const comma = text.indexOf(',', i);
      item = text.slice(i, comma < 0 ? text.length : comma).trim();
      i = comma < 0 ? text.length + 1 : comma + 1;
    }
    if (item !== '') wanted.push(item);
  }
  return wanted;
}

// What was asked for and not drawn: rejected rows with their reasons, and
// what no row has.
function plotNotes(wanted, m) {
  const has = (w, row) => row.label === w || (/^[0-9]+$/.test(w) && row.line === Number(w));
  const notes = m.rejected.map((r) => `${r.label} was rejected: ${r.message}.`);
  if (m.curves.length < 12) {
    const missing = wanted.filter((w) => !m.curves.some((c) => has(w, c)) && !m.rejected.some((r) => has(w, r)));
    if (missing.length > 0) notes.push(`No row has the ${missing.length === 1 ? 'id or line' : 'ids or lines'} ${missing.join(', ')}.`);
  }
  return notes.join(' ');
}

function plotButtons(running) {
  $('plot-run').disabled = running || cohort.run !== null || !cohort.computed;
  $('plot-cancel').disabled = !running;
}

// The chosen patients' curves, from a worker, in the page's chart.
function plotCohort() {
  if ($('plot-run').disabled) return;
  const wanted = parseWanted($('plot-which').value);
  // A bare number is also a line.
  const labels = wanted.flatMap((w) => /^[0-9]+$/.test(w) ? [w, `line ${w}`] : [w]);
  $('plot-status').textContent = 'Drawing…';
  $('plot-progress').value = 0;
  $('plot').replaceChildren();
  $('plot-figure').hidden = true;
  if (cohort.plot) cohort.plot.terminate();
  const name = cohort.file.name;
  const done = (w) => {
    if (cohort.plot !== w) return false;  // a plot of a table or file no longer in use
    w.terminate();
    cohort.plot = null;
    plotButtons(false);
    $('plot').replaceChildren();
    $('plot-figure').hidden = true;
    return true;
  };
  const w = startWorker(Job.plot, { table: table.bytes, file: cohort.file, wanted: labels.join('\n') }, (m) => {
    if (m.type === Reply.plotting) {
      if (cohort.plot === w) $('plot-progress').value = m.size > 0 ? m.done / m.size : 1;
      return;
    }
    if (!done(w)) return;
    $('plot-progress').value = 1;
    if (!m.ok) {
      $('plot-status').textContent = `${name}: ${m.message}`;
      return;
    }
    const notes = plotNotes(wanted, m);
    const n = m.curves.length;
    if (n === 0) {
      $('plot-status').textContent = notes || 'No computed patient has those ids or line numbers.';
      return;
    }
    $('plot-figure').hidden = false;
    drawChart($('plot'), m.curves.map((c) => ({ label: c.label, start: c.start_age, values: c.cumulative,
      lower: c.lower, upper: c.upper })), {
      title: `Rate table: ${table.name}`, legend: true,
      ariaLabel: `Cumulative probability of ${n} ${n === 1 ? 'patient' : 'patients'} of ${cohort.computedRows} computed`,
    });
    $('plot-status').textContent = `${n} ${n === 1 ? 'patient' : 'patients'} drawn (at most 12).${notes ? ` ${notes}` : ''}`;
  }, (m) => {
    if (done(w)) $('plot-status').textContent = workerFailed(name, m);
  });
  cohort.plot = w;
  plotButtons(true);
}

function cancelPlot() {
  if (!cohort.plot) return;
  cohort.plot.terminate();
  cohort.plot = null;
  plotButtons(false);
  $('plot-progress').value = 0;
  $('plot-status').textContent = 'The plot was cancelled.';
}

// The downloads are named after the patients file and the table:
// cohort.csv on sample-rates.dat gives cohort-sample-rates-results.csv.
export function downloadName(patients, tableName, what) {
  const stem = (n) => n.replace(/\.[^.]*$/, '').replace(/[\x00-\x1f\x7f/\\:*?"<>|]/g, '_') || 'voralex';
  return `${stem(patients)}-${stem(tableName)}-${what}.csv`;
}

export function setUpCohort() {
  $('cohort-run').addEventListener('click', () => computeCohort(0));
  $('cohort-cancel').addEventListener('click', () => { if (cohort.run) cohort.run.cancel(); });
  $('download-results').addEventListener('click', () =>
    download(cohort.results, downloadName(cohort.file.name, table.name, 'results')));
  $('download-curves').addEventListener('click', () => {
    if (cohort.curves) download(cohort.curves, downloadName(cohort.file.name, table.name, 'curves'));
    else computeCohort(1);
  });
  $('plot-run').addEventListener('click', plotCohort);
  $('plot-cancel').addEventListener('click', cancelPlot);
  $('plot-which').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); plotCohort(); }
  });
  return pickFile;
}
