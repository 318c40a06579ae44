// The model: compiled once, run on this thread for the table and the form,
// and on workers for a cohort, with the messages of protocol.js.
const { Job, Reply, instantiate, memory } = globalThis.voralexProtocol;
export { Job, Reply };

let compiled = null;  // the WebAssembly module, for this thread and the workers
let model = null;     // the model on this thread

export async function startModel() {
  compiled = WebAssembly.compileStreaming(fetch('voralex.wasm'));
  model = await instantiate(await compiled);
}

/// Calls the model's function `name` with `leading`, a (pointer, length)
/// pair for each of `items` (texts or bytes), then `trailing`; its result.
export function call(name, { leading = [], items = [], trailing = [] }) {
  return memory.with(model, items, (...pairs) => model[name](...leading, ...pairs, ...trailing));
}

/// A call without texts.
export const plain = (name, ...args) => model[name](...args);

/// The last call's answer: as text, or read as JSON.
export const answerText = () => memory.text(model);
export const answerJson = () => memory.json(model);

/// The bytes of a patients file that pay for one more worker.  A running
/// worker holds about 12 MiB of its own (its model's curves, its read-ahead
/// buffer, its heap), whatever its part's size: a worker for each 6 MiB of
/// the file keeps a run's memory within a few times the file's size.
const kBytesAWorker = 6 * 2 ** 20;

/// The workers of a run over a file of `bytes`: one for each 6 MiB of it, at
/// least one, and no more than one per core and 8 (beyond, each worker's own
/// start costs more than it saves); ?workers=N sets it, up to the cores
/// there are.
export function workerCount(bytes) {
  const cores = Math.max(1, navigator.hardwareConcurrency || 1);
  const asked = Math.floor(Number(new URLSearchParams(location.search).get('workers')));
  if (asked >= 1) return Math.min(asked, cores);
  return Math.max(1, Math.min(cores, 8, Math.ceil(bytes / kBytesAWorker)));
}

/// What the page says when a worker stops (`m` the worker's "failed"
/// message) over the file `name`: what failed, and what to do.
export function workerFailed(name, m) {
  if (m.reason === 'memory') {
    return `${name}: the computation stopped, most likely for want of memory (the model in a worker could not go on). ` +
      'Split the file into smaller ones, or compute it with voralex-batch.';
  }
  if (m.reason === 'unreadable') return `${name} can no longer be read (was it changed or moved after it was picked?): pick it again.`;
  return `${name}: the computation stopped: a worker failed (${m.message}). ` +
    'Reload the page and try again, or compute the file with voralex-batch.';
}

/// A worker given `job` of kind `type`; its replies go to `handle(reply,
/// worker)`, its failures (a "failed" reply, or the worker's own error) to
/// `failed(reply)` as a "failed" reply.
export function startWorker(type, job, handle, failed) {
  return giveJob(new Worker('worker.js'), type, job, handle, failed);
}

/// A worker started ahead of a job: its model starts at once, its job
/// comes by giveJob.
export function warmWorker() {
  const w = new Worker('worker.js');
  compiled.then((module) => w.postMessage({ type: Job.warm, module }));
  return w;
}

/// Gives a worker that has ended its job (or a warm one) another (as startWorker); the worker.
export function giveJob(w, type, job, handle, failed) {
  w.onerror = (e) => { e.preventDefault(); failed({ type: Reply.failed, reason: 'other', message: e.message || 'no reason given' }); };
  w.onmessageerror = () => failed({ type: Reply.failed, reason: 'other', message: 'a message could not be read' });
  w.onmessage = (e) => (e.data.type === Reply.failed ? failed(e.data) : handle(e.data, w));
  compiled.then((module) => w.postMessage({ type, module, ...job }));
  return w;
}
