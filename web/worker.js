'use strict';
// A cohort worker.  The page hands it the compiled model, the table and the
// patients file; it finds its own part of the file, reads only that, a
// slice at a time, and posts each chunk of rows exactly as voralex-batch
// writes them.  It also cuts a file into parts (when the parts found so do
// not meet at the start of a record), and gives the curves of the patients
// to plot.  Whatever stops the model (memory that cannot be had aborts it)
// is posted as "failed", never left to hang the page.  The messages are
// those of js/protocol.js.
importScripts('voralex.js', 'js/protocol.js');

const { Job, Reply, instantiate, memory } = self.voralexProtocol;
const utf8 = new TextDecoder('utf-8');

// The pieces [begin, end) of the file, end to end, are what the model reads
// (vx_read_file).  Between the model's calls, fill() reads ahead into one
// buffer, used again and again (a stream of each piece read into it), so
// that reading makes no new memory for each slice; what the model asks for
// beyond what was read ahead is read at once (FileReaderSync).  A file that
// can no longer be read throws, there or in fill().
const kAhead = 1 << 20;
const byobStreams = (() => {
  try {
    new Blob([]).stream().getReader({ mode: 'byob' }).releaseLock();
    return true;
  } catch {
    return false;  // every slice read at once
  }
})();
class Feed {
  constructor(file, pieces) {
    this.file = file;
    this.pieces = pieces;
    this.k = 0;                                       // the piece being read
    this.at = pieces.length > 0 ? pieces[0][0] : 0;   // where reading goes on in the file
    this.buffer = new ArrayBuffer(kAhead);
    this.start = 0;                                   // the bytes read ahead: [start, end) of the buffer
    this.end = 0;
    this.reader = null;                               // the stream of the piece from `at`
  }

  // Whether bytes are left: `at` inside piece k.
  left() {
    while (this.k < this.pieces.length && this.at >= this.pieces[this.k][1]) {
      this.drop();  // the stream of the piece read
      if (++this.k < this.pieces.length) this.at = this.pieces[this.k][0];
    }
    return this.k < this.pieces.length;
  }

  drop() {
    if (this.reader !== null) this.reader.cancel().catch(() => {});
    this.reader = null;
  }

  // Reads ahead until the buffer is full or the pieces end.
  async fill() {
    if (this.start > 0) {
      new Uint8Array(this.buffer).copyWithin(0, this.start, this.end);
      this.end -= this.start;
      this.start = 0;
    }
    while (byobStreams && this.end < kAhead && this.left()) {
      let read;
      try {
        this.reader ??= this.file.slice(this.at, this.pieces[this.k][1]).stream().getReader({ mode: 'byob' });
        read = await this.reader.read(new Uint8Array(this.buffer, this.end, kAhead - this.end));
      } catch (error) {
        // The bytes read ahead went with the buffer: the run cannot go on.
        throw error instanceof DOMException ? error : new DOMException(String(error?.message ?? error), 'NotReadableError');
      }
      const { value, done } = read;
      this.buffer = value.buffer;  // the same memory, handed back
      if (done) {
        this.reader = null;
        this.at = this.pieces[this.k][1];
      } else {
        this.end += value.byteLength;
        this.at += value.byteLength;
      }
    }
  }

  // Up to `size` bytes into the model's memory at `dest`: 0 at the end.
  take(m, dest, size) {
    if (this.start === this.end) {
      if (!this.left()) return 0;
      this.drop();  // its place in the file is passed
      const end = Math.min(this.pieces[this.k][1], this.at + size);
      this.sync ??= new FileReaderSync();
      m.HEAPU8.set(new Uint8Array(this.sync.readAsArrayBuffer(this.file.slice(this.at, end))), dest);
      const n = end - this.at;
      this.at = end;
      return n;
    }
    const n = Math.min(size, this.end - this.start);
    m.HEAPU8.set(new Uint8Array(this.buffer, this.start, n), dest);
    this.start += n;
    return n;
  }
}

// The model reads the pieces of the file through a Feed, filled before each call.
async function feed(m, file, pieces) {
  const f = new Feed(file, pieces);
  m.readFile = (dest, size) => f.take(m, dest, size);
  await f.fill();
  return f;
}

// The table, then the cohort of the given pieces of the file: its header's
// output, or the complaint.
async function open(m, table, file, pieces, mode) {
  const tableOk = memory.with(m, [table], (p, n) => m._vx_table(p, n));
  if (tableOk !== 1) return { ok: false, message: memory.json(m).message };
  const fed = await feed(m, file, pieces);
  const ok = m._vx_cohort_open(mode);
  const answer = memory.bytes(m);
  return ok === 1 ? { ok: true, header: answer, fed } : { ok: false, message: utf8.decode(answer) };
}

const bytesOf = async (file, begin, end) => new Uint8Array(await file.slice(begin, end).arrayBuffer());

// Where the file's header ends, from as few of its first bytes as tell it.
async function headerEnd(m, file) {
  for (let size = 1 << 16; ; size *= 16) {
    const n = Math.min(size, file.size);
    const prefix = await bytesOf(file, 0, n);
    const end = memory.with(m, [prefix], (p, len) => m._vx_header_end(p, len, n === file.size ? 1 : 0));
    if (end >= 0) return end;
  }
}

// Where a part that would begin at byte `n` begins: after the first line end
// from byte n - 1 on, and not before the header's end.  Whether a record
// begins there is told by the part before, which reads up to it.
const kLook = 1 << 16;
async function partStart(file, n, header) {
  if (n <= header) return header;
  for (let at = n - 1; at < file.size; at += kLook) {
    const lf = (await bytesOf(file, at, Math.min(file.size, at + kLook))).indexOf(10);
    if (lf >= 0) return at + lf + 1;
  }
  return file.size;
}

// Part `part` of `parts` of the file, as pieces: its header, then its share
// of the records.
async function partOf(m, file, part, parts) {
  const header = await headerEnd(m, file);
  const at = (k) => (k === parts ? file.size : partStart(file, Math.floor(file.size * k / parts), header));
  const [begin, end] = await Promise.all([at(part), at(part + 1)]);
  return part === 0 ? [[0, end]] : [[0, header], [begin, end]];
}

// Where the file may be cut into `parts` parts: the header's end and each
// part's start, with the lines before them; the bytes read are posted as
// they go.
async function cut(m, job) {
  const fed = await feed(m, job.file, [[0, job.file.size]]);
  m._vx_split_begin(job.file.size, job.parts);
  const step = 20000;
  while (m._vx_split_step(step) === 1) {
    self.postMessage({ type: Reply.cutting, done: m._vx_split_done() });
    await fed.fill();
  }
  const [header, ...cuts] = memory.text(m).trim().split('\n').map((l) => l.split(' ').map(Number));
  self.postMessage({ type: Reply.cuts, headerEnd: header[0], headerLines: header[1],
    cuts: cuts.map(([offset, lines]) => ({ offset, lines })) });
}

// The rows read a call, and the output after which a call ends: the chunk
// of rows the page is given at a time.
const kRowsACall = 1 << 16;
const kBytesACall = 1 << 18;

// A part of the file computed: its rows' output posted a chunk at a time,
// each as a Blob (the page keeps no bytes of its own), then its lines and
// whether it ended where a record ends.
async function run(m, job) {
  const pieces = job.pieces ?? await partOf(m, job.file, job.part, job.parts);
  const opened = await open(m, job.table, job.file, pieces, job.mode);
  const ahead = pieces.length > 1 ? pieces[0][1] : 0;  // the header, not the part's own
  if (!opened.ok) {
    self.postMessage({ type: Reply.opened, ok: false, message: opened.message });
    return;
  }
  const [begin, end] = pieces[pieces.length - 1];
  self.postMessage({ type: Reply.opened, ok: true, header: opened.header, begin, end });
  for (;;) {
    await opened.fed.fill();
    const rows = m._vx_cohort_rows(kRowsACall, kBytesACall);
    if (rows === 0) break;
    const all = m.HEAPU8.subarray(m._vx_out(), m._vx_out() + m._vx_out_size());
    // The rows may hold NULs of their own: the two lists of lines follow the last two.
    const second = all.lastIndexOf(0);
    const nul = all.lastIndexOf(0, second - 1);
    const blob = new Blob([all.subarray(0, nul)]);
    self.postMessage({ type: Reply.chunk, blob, rows, rejected: m._vx_cohort_rejected(),
      lines: utf8.decode(all.subarray(nul + 1, second)), unordered: utf8.decode(all.subarray(second + 1)),
      read: m._vx_cohort_read() - ahead });
  }
  self.postMessage({ type: Reply.done, lines: m._vx_cohort_lines(), whole: m._vx_cohort_whole() === 1 });
}

async function plot(m, job) {
  const opened = await open(m, job.table, job.file, [[0, job.file.size]], 0);
  if (!opened.ok) {
    self.postMessage({ type: Reply.plotted, ok: false, message: opened.message });
    return;
  }
  memory.with(m, [job.wanted], (p, n) => m._vx_plot_begin(p, n));
  const step = 5000;
  while (m._vx_plot_step(step) === 1) {
    self.postMessage({ type: Reply.plotting, done: m._vx_plot_done(), size: job.file.size });
    await opened.fed.fill();
  }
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

// The model, from the first message's module; the jobs after it reuse it.
// A worker started ahead of its job is sent the module alone (warm).
let model = null;
self.onmessage = async (e) => {
  const job = e.data;
  try {
    model ??= instantiate(job.module);
    const m = await model;
    if (job.type !== Job.warm) await jobs[job.type](m, job);
  } catch (error) {
    self.postMessage({ type: Reply.failed, ...why(error) });
  }
};
