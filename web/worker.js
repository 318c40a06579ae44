'use strict';
// A cohort worker.  The page hands it the compiled model, the table and the
// patients file; it reads only its own part of the file and posts each chunk
// of rows exactly as voralex-batch writes them.  It also cuts a file into
// parts, and draws the plot.  Whatever stops the model (memory that cannot
// be had aborts it) is posted as "failed", never left to hang the page.
importScripts('voralex.js');

const utf8 = new TextDecoder('utf-8');

// The model on the module compiled by the page.
function instantiate(compiled) {
  return new Promise((resolve, reject) => {
    createVoralex({
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance, compiled), reject);
        return {};
      },
    }).then(resolve, reject);
  });
}

function put(m, bytes) {
  const p = m._vx_alloc(bytes.length);
  m.HEAPU8.set(bytes, p);
  return p;
}

function out(m) {
  return m.HEAPU8.slice(m._vx_out(), m._vx_out() + m._vx_out_size());
}

// The bytes of the given [begin, end) pieces of the file, end to end.
async function read(file, pieces) {
  return new Uint8Array(await new Blob(pieces.map(([b, e]) => file.slice(b, e))).arrayBuffer());
}

function open(m, table, csv, mode, lineOffset) {
  const tp = put(m, table);
  const tableOk = m._vx_table(tp, table.length);
  m._vx_free(tp);
  if (tableOk !== 1) return { ok: false, message: JSON.parse(utf8.decode(out(m))).message };
  const cp = put(m, csv);
  const ok = m._vx_cohort_open(cp, csv.length, mode, lineOffset);
  m._vx_free(cp);
  const answer = out(m);
  return ok === 1 ? { ok: true, header: answer } : { ok: false, message: utf8.decode(answer) };
}

// Where the file may be cut into `parts` parts: the header's end and each
// part's start, with the lines before them; the bytes read are posted as
// they go.
async function cut(m, job) {
  const bytes = await read(job.file, [[0, job.file.size]]);
  const p = put(m, bytes);
  m._vx_split_begin(p, bytes.length, job.parts);
  const step = 20000;
  while (m._vx_split_step(step) === 1) {
    self.postMessage({ type: 'cutting', done: m._vx_split_done() });
  }
  m._vx_free(p);
  const [header, ...cuts] = utf8.decode(out(m)).trim().split('\n').map((l) => l.split(' ').map(Number));
  self.postMessage({ type: 'cuts', headerEnd: header[0], headerLines: header[1],
    cuts: cuts.map(([offset, lines]) => ({ offset, lines })) });
}

async function run(m, job) {
  const opened = open(m, job.table, await read(job.file, job.pieces), job.mode, job.lineOffset);
  if (!opened.ok) {
    self.postMessage({ type: 'opened', ok: false, message: opened.message });
    return;
  }
  const rows = m._vx_cohort_rows();
  self.postMessage({ type: 'opened', ok: true, header: opened.header, rows });
  const chunks = Math.ceil(rows / job.chunkRows);
  for (let c = 0; c < chunks; ++c) {
    const rejected = m._vx_cohort_chunk(c * job.chunkRows, job.chunkRows);
    const all = out(m);
    const nul = all.lastIndexOf(0);  // the rows may hold NULs of their own
    const bytes = all.slice(0, nul);
    const lines = utf8.decode(all.subarray(nul + 1));
    self.postMessage({ type: 'chunk', chunk: c, bytes, rejected, lines }, [bytes.buffer]);
  }
  self.postMessage({ type: 'done' });
}

async function plot(m, job) {
  const opened = open(m, job.table, await read(job.file, [[0, job.file.size]]), 0, 0);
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
  self.postMessage({ type: 'plot', drawn, svg: utf8.decode(out(m)) });
}

const jobs = { cut, run, plot };

self.onmessage = async (e) => {
  const job = e.data;
  try {
    await jobs[job.type](await instantiate(job.module), job);
  } catch (error) {
    // An abort of the model is a RuntimeError; a C++ exception arrives as a number.
    const message = error instanceof Error ? error.message : `the model stopped (${String(error)})`;
    self.postMessage({ type: 'failed', message });
  }
};
