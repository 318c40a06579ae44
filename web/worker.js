'use strict';
// A cohort worker: its own copy of the model, the table and the CSV; it
// computes every count-th chunk of rows from `index` on and posts each
// chunk's output bytes, exactly as voralex-batch writes those rows.
importScripts('voralex.js');

const latin1 = new TextDecoder('latin1');
const ready = createVoralex();

function put(m, bytes) {
  const p = m._vx_alloc(bytes.length);
  m.HEAPU8.set(bytes, p);
  return p;
}

function out(m) {
  return m.HEAPU8.slice(m._vx_out(), m._vx_out() + m._vx_out_size());
}

function open(m, table, csv, mode) {
  const tp = put(m, table);
  const tableOk = m._vx_table(tp, table.length);
  m._vx_free(tp);
  if (tableOk !== 1) return { ok: false, message: JSON.parse(latin1.decode(out(m))).message };
  const cp = put(m, csv);
  const ok = m._vx_cohort_open(cp, csv.length, mode);
  m._vx_free(cp);
  const answer = out(m);
  return ok === 1 ? { ok: true, header: answer } : { ok: false, message: latin1.decode(answer) };
}

self.onmessage = async (e) => {
  const m = await ready;
  const job = e.data;
  if (job.type === 'run') {
    const opened = open(m, job.table, job.csv, job.mode);
    if (!opened.ok) {
      self.postMessage({ type: 'opened', ok: false, message: opened.message });
      return;
    }
    const rows = m._vx_cohort_rows();
    self.postMessage({ type: 'opened', ok: true, header: opened.header, rows });
    const chunks = Math.ceil(rows / job.chunkRows);
    for (let c = job.index; c < chunks; c += job.count) {
      const rejected = m._vx_cohort_chunk(c * job.chunkRows, job.chunkRows);
      const all = out(m);
      const nul = all.lastIndexOf(0);  // the rows may hold NULs of their own
      const bytes = all.slice(0, nul);
      const lines = latin1.decode(all.subarray(nul + 1));
      self.postMessage({ type: 'chunk', chunk: c, bytes, rejected, lines }, [bytes.buffer]);
    }
    self.postMessage({ type: 'done' });
  } else if (job.type === 'plot') {
    const opened = open(m, job.table, job.csv, 0);
    if (!opened.ok) {
      self.postMessage({ type: 'plot', drawn: 0, svg: '' });
      return;
    }
    const wanted = new TextEncoder().encode(job.wanted);
    const name = new TextEncoder().encode(job.tableName);
    const wp = put(m, wanted);
    const np = put(m, name);
    const drawn = m._vx_cohort_plot(wp, wanted.length, np, name.length, job.computed);
    m._vx_free(wp);
    m._vx_free(np);
    self.postMessage({ type: 'plot', drawn, svg: latin1.decode(out(m)) });
  }
};
