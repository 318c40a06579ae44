// The scenarios in the address's fragment (after "#", which the browser never
// sends): written as they change, read when the page opens.  What is read is
// only ever put into the form's fields as text, and each field is checked on
// its own: one that is not what it should be is left out and said so, the
// rest kept.

/// At most this many scenarios stand side by side.
export const MAX_SCENARIOS = 4;
/// A fragment longer than this is not read at all.
export const MAX_FRAGMENT = 2048;
const MAX_NUMBER_TEXT = 20;  // the calculator's entries are 20 characters
const MAX_NAME = 40;
const MAX_TABLE_NAME = 120;
const VERSION = '1';

/// The fields of a scenario, with their keys in the fragment and their words.
export const FIELDS = Object.freeze([
  { field: 'age', key: 'a', words: 'the age' },
  { field: 'rr', key: 'r', words: 'the relative risk' },
  { field: 'lower', key: 'l', words: 'the lower end of the interval' },
  { field: 'upper', key: 'u', words: 'the upper end of the interval' },
  { field: 'years', key: 'y', words: 'the number of years' },
  { field: 'prevalence', key: 'p', words: 'the prevalence' },
]);

const NUMBER = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
// Letters and digits of any script, blanks and a little punctuation: no
// markup, no quotes, no control characters.
const NAME = /^[\p{L}\p{N} .,'()+%/-]+$/u;
const TABLE_NAME = /^[\p{L}\p{N} ._()+,-]+$/u;
const SHA256 = /^[0-9a-f]{64}$/;

/// A number's text as the fragment keeps it: short, plain decimal, finite in
/// single precision.
export function numberTextOk(text) {
  return text.length <= MAX_NUMBER_TEXT && NUMBER.test(text) && Number.isFinite(Math.fround(Number(text)));
}

export const nameOk = (text) => text.length <= MAX_NAME && NAME.test(text);

/// A table's file name as a link names it: what the link would refuse made
/// "_", cut to its length.  (The link finds the table by its SHA-256; the
/// name is only said.)
export function tableNameOf(name) {
  const safe = [...name].map((c) => (TABLE_NAME.test(c) ? c : '_')).slice(0, MAX_TABLE_NAME).join('');
  return safe === '' ? '_' : safe;
}

/// The fragment, "#" included, for `state`: {table: null or {name, sha256},
/// scenarios: [{name, age, rr, lower, upper, years, prevalence}]}, each a
/// text, empty or absent when not given.
export function writeFragment({ table, scenarios }) {
  const out = new URLSearchParams({ v: VERSION });
  if (table) {
    out.set('t', tableNameOf(table.name));
    out.set('h', table.sha256);
  }
  scenarios.slice(0, MAX_SCENARIOS).forEach((s, i) => {
    const n = i + 1;
    if (s.name) out.set(`n${n}`, s.name);
    for (const { field, key } of FIELDS) if (s[field]) out.set(`${key}${n}`, s[field]);
  });
  return `#${out}`;
}

/// What `hash` (location.hash) holds: {table, scenarios, refused}, where
/// `refused` says in words what was left out.  An empty hash gives nothing.
export function readFragment(hash) {
  const state = { table: null, scenarios: [], refused: [] };
  const text = hash.startsWith('#') ? hash.slice(1) : hash;
  if (text === '') return state;
  if (text.length > MAX_FRAGMENT) {
    state.refused.push('The address holds more than this page keeps: nothing in it is used.');
    return state;
  }
  const params = new URLSearchParams(text);
  if (params.getAll('v').join() !== VERSION) {
    state.refused.push('The address does not hold scenarios this page can read: nothing in it is used.');
    return state;
  }
  if (!readTable(params, state)) return state;
  const slots = Array.from({ length: MAX_SCENARIOS }, () => ({}));
  let beyond = false, unknown = false;
  for (const [key, value] of params) {
    if (key === 'v' || key === 't' || key === 'h') continue;
    const m = /^([anrluyp])([1-9][0-9]?)$/.exec(key);
    if (!m) {
      unknown = true;
      continue;
    }
    const n = Number(m[2]);
    if (n > MAX_SCENARIOS) {
      beyond = true;
      continue;
    }
    readField(m[1], value, n, slots[n - 1], state.refused);
  }
  if (beyond) state.refused.push(`Only ${MAX_SCENARIOS} scenarios are kept: the others are left out.`);
  if (unknown) state.refused.push('Parts of the address this page does not know are left out.');
  state.scenarios = slots.filter((s) => Object.keys(s).length > 0);
  return state;
}

// The table a link was made on, if it names one; false if it names one
// wrongly, whose scenarios are then of no table the page can find.
function readTable(params, state) {
  const names = params.getAll('t'), shas = params.getAll('h');
  if (names.length === 0 && shas.length === 0) return true;
  const [name] = names, [sha] = shas;
  if (names.length === 1 && shas.length === 1 && name.length <= MAX_TABLE_NAME && TABLE_NAME.test(name) &&
      SHA256.test(sha)) {
    state.table = { name, sha256: sha };
    return true;
  }
  state.refused.push('The rate table named in the address is not a name and a SHA-256: nothing in the address is used.');
  return false;
}

function readField(key, value, n, slot, refused) {
  if (key === 'n') {
    if (nameOk(value)) slot.name = value;
    else refused.push(`Scenario ${n}: the name is left out (at most ${MAX_NAME} letters, digits, blanks and .,'()+%/-).`);
    return;
  }
  const { field, words } = FIELDS.find((f) => f.key === key);
  if (numberTextOk(value)) slot[field] = value;
  else refused.push(`Scenario ${n}: ${words} is not a number the page reads, and is left out.`);
}
