'use strict';
// A cohort worker.  The page hands it the compiled model, the table and the
// patients file; it reads only its own part of the file and posts each chunk
// of rows exactly as voralex-batch writes them.  It also cuts a file into
// parts, and gives the curves of the patients to plot.  Whatever stops the
// model (memory that cannot be had aborts it) is posted as "failed", never
// left to hang the page.  The messages are those of js/protocol.js.
importScripts('voralex.js', 'js/protocol.js');

const { Job, Reply, instantiate, memory } = self.voralexProtocol;
const utf8 = new TextDecoder('utf-8');

// The bytes of the given [begin, end) pieces of the file, end to end, read
// into the model's memory a slice at a time (no copy of the whole in
// JavaScript): [pointer, length], for vx_free.
const kSlice = 8 << 20;
async function read(m, file, pieces) {
  const size = pieces.reduce((n, [b, e]) => n + e - b, 0);
  const p = m._vx_alloc(size);
  if (p === 0) throw new RangeError(`no memory for ${size} bytes of the file`);
  let at = p;
  for (const [begin, end] of pieces) {
    for (let b = begin; b < end; b += kSlice) {
      const bytes = new Uint8Array(await file.slice(b, Math.min(end, b + kSlice)).arrayBuffer());
      m.HEAPU8.set(bytes, at);
      at += bytes.length;
    }
  }
  return [p, size];
}

async function open(m, table, file, pieces, mode, lineOffset) {
  const tableOk = memory.with(m, [table], (p, n) => m._vx_table(p, n));
  if (tableOk !== 1) return { ok: false, message: memory.json(m).message };
  const [cp, size] = await read(m, file, pieces);
  const ok = m._vx_cohort_open(cp, size, mode, lineOffset);
  m._vx_free(cp);
  const answer = memory.bytes(m);
  return ok === 1 ? { ok: true, header: answer } : { ok: false, message: utf8.decode(answer) };
}

// Where the file may be cut into `parts` parts: the header's end and each
// part's start, with the lines before them; the bytes read are posted as
// they go.
async function cut(m, job) {
  const [p, size] = await read(m, job.file, [[0, job.file.size]]);
  m._vx_split_begin(p, size, job.parts);
  const step = 20000;
  while (m._vx_split_step(step) === 1) {
    self.postMessage({ type: Reply.cutting, done: m._vx_split_done() });
  }
  m._vx_free(p);
  const [header, ...cuts] = memory.text(m).trim().split('\n').map((l) => l.split(' ').map(Number));
  self.postMessage({ type: Reply.cuts, headerEnd: header[0], headerLines: header[1],
    cuts: cuts.map(([offset, lines]) => ({ offset, lines })) });
}

async function run(m, job) {
  const opened = await open(m, job.table, job.file, job.pieces, job.mode, job.lineOffset);
  if (!opened.ok) {
    self.postMessage({ type: Reply.opened, ok: false, message: opened.message });
    return;
  }
  const rows = m._vx_cohort_rows();
  self.postMessage({ type: Reply.opened, ok: true, header: opened.header, rows });
  const chunks = Math.ceil(rows / job.chunkRows);
  for (let c = 0; c < chunks; ++c) {
    const rejected = m._vx_cohort_chunk(c * job.chunkRows, job.chunkRows);
    const all = memory.bytes(m);
    // The rows may hold NULs of their own: the two lists of lines follow the last two.
    const second = all.lastIndexOf(0);
    const nul = all.lastIndexOf(0, second - 1);
    const bytes = all.slice(0, nul);
    const lines = utf8.decode(all.subarray(nul + 1, second));
    const unordered = utf8.decode(all.subarray(second + 1));
    self.postMessage({ type: Reply.chunk, chunk: c, bytes, rejected, lines, unordered }, [bytes.buffer]);
  }
  self.postMessage({ type: Reply.done });
}

async function plot(m, job) {
  const opened = await open(m, job.table, job.file, [[0, job.file.size]], 0, 0);
  if (!opened.ok) {
    self.postMessage({ type: Reply.plotted, ok: false, message: opened.message });
    return;
  }
  memory.with(m, [job.wanted], (p, n) => m._vx_plot_begin(p, n));
  const rows = m._vx_cohort_rows();
  const step = 5000;
  while (m._vx_plot_step(step) === 1) self.postMessage({ type: Reply.plotting, done: m._vx_plot_done(), rows });
  m._vx_plot_end();
  self.postMessage({ type: Reply.plotted, ok: true, ...memory.json(m) });
}

const jobs = { [Job.cut]: cut, [Job.run]: run, [Job.plot]: plot };

// What stopped a job: the model aborted (a RuntimeError) or threw (a C++
// exception arrives as a number), memory refused (a RangeError), the file
// changed or moved since it was picked, or anything else.
function why(error) {
  if (typeof error === 'number' || error instanceof WebAssembly.RuntimeError || error instanceof RangeError) {
    return { reason: 'memory', message: String(error instanceof Error ? error.message : error) };
  }
  if (error instanceof DOMException && error.name === 'NotReadableError') return { reason: 'unreadable', message: error.message };
  return { reason: 'other', message: error instanceof Error ? error.message : String(error) };
}

self.onmessage = async (e) => {
  const job = e.data;
  try {
    await jobs[job.type](await instantiate(job.module), job);
  } catch (error) {
    self.postMessage({ type: Reply.failed, ...why(error) });
  }
};
