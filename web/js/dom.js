// Small helpers of the page's document.
export const $ = (id) => document.getElementById(id);

const SVG_NS = 'http://www.w3.org/2000/svg';

/// An SVG element with `attributes` and, if given, its text.
export function svgElement(name, attributes, text) {
  const e = document.createElementNS(SVG_NS, name);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, String(v));
  if (text !== undefined) e.textContent = text;
  return e;
}

/// Saves `blob` as the file `name`.
export function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

/// A file input whose file is read each time one is picked, the same file
/// too (the browser says nothing when the same name is picked again).
export function onPick(input, use) {
  let before = null;  // the files shown before the dialog, kept apart (clearing the input empties its own list)
  input.addEventListener('click', () => {
    before = new DataTransfer();
    for (const f of input.files) before.items.add(f);
    input.value = '';
  });
  input.addEventListener('cancel', () => { if (before) input.files = before.files; });
  input.addEventListener('change', () => { if (input.files.length > 0) use(input.files[0]); });
}
