// The rate table in use: the bundled sample or a file picked, read by the
// model, its counts and notes shown; those who listen hear of each change.
import { $ } from './dom.js';
import { call, plain, answerJson } from './bridge.js';

/// The table in use: its bytes (for the workers), its name, whether the model
/// took it, whether it is the bundled sample, what the model said of it.
export const table = { bytes: null, name: '', ok: false, sample: false, info: null };

const listeners = [];
/// `fn` is called after each change of the table.
export const onTableChange = (fn) => listeners.push(fn);

function useTable(bytes, name, sample) {
  const ok = call('_vx_table', { items: [bytes] });
  const info = answerJson();
  table.bytes = bytes;
  table.name = name;
  table.ok = ok === 1;
  table.sample = sample;
  table.info = table.ok ? info : null;
  // Values read cut, as the calculator reads them: a note, not a refusal.
  $('table-note').textContent = table.ok ? info.warnings.map((w) => `${name}: ${w}`).join('\n') : '';
  if (table.ok) {
    $('table-error').textContent = '';
    const added = info.added_rows > 0 ? `, ${info.added_rows} added to reach age 105` : '';
    $('table-status').textContent = `${sample ? 'The bundled sample table' : name}: ${info.data_rows} rows of ` +
      `${info.width}-year intervals from age ${info.first_age}${added}.`;
  } else {
    $('table-status').textContent = `${name} is refused.`;
    $('table-error').textContent = `${name}: ${info.message}`;
  }
  showComments(table.ok ? info : null);
  listeners.forEach((fn) => fn());
}

// The table's comment lines: its outcome, source, units and cautions, as
// the file says them.
function showComments(info) {
  const lines = info ? info.comments : [];
  const more = info ? info.comment_lines - lines.length : 0;
  $('table-comments').textContent = lines.join('\n') +
    (more > 0 ? `\n(and ${more} more comment ${more === 1 ? 'line' : 'lines'} in the file)` : '');
  $('table-comments-box').hidden = lines.length === 0;
}

// A data file as voralex-batch reads one: no more than the bytes it would
// read before refusing the file.
export async function readTable(file) {
  useTable(new Uint8Array(await file.slice(0, plain('_vx_table_max_bytes')).arrayBuffer()), file.name, false);
}

export async function loadSample() {
  const response = await fetch('sample-rates.dat');
  useTable(new Uint8Array(await response.arrayBuffer()), 'sample-rates.dat', true);
}
