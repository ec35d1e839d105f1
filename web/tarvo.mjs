// Tarvo in JavaScript: the module, the host and the pixel engine built to
// WebAssembly (tarvo-core.wasm beside this file), the same in Node (18 or
// later) and in browsers.
//
//   import { Tarvo } from './dist/tarvo.mjs';
//   const tarvo = await Tarvo.load();
//   const frame = tarvo.render({ a, b, width, height, part: 30, total: 60 });
//
// Every call runs to its end before it returns; a page keeps it off its
// main thread by calling it from a Worker. No view of the WebAssembly
// memory is kept across a call that may allocate: the memory may grow, and
// a view of the old buffer would then be empty.

import createCore from './tarvo-core.mjs';

// The module linked into the WebAssembly build, by its file name.
const MODULE_FILE = 'fx-tarvo.qvx';

const QUALITIES = { smooth: 0, nearest: 1 };
const ALPHAS = { copy: 0, over: 1 };
const FITS = { cover: 0, contain: 1, stretch: 2 };
// The dialog's inputs, numbered as the C functions take them.
const INPUT = { character: 0, key: 1, press: 2, close: 3, focus: 4, select: 5 };
// Keys the dialog manager knows, by the names KeyboardEvent.key gives them.
const KEYS = {
  Tab: 0x09,
  Enter: 0x0d,
  Backspace: 0x08,
  Delete: 0x2e,
  ArrowLeft: 0x25,
  ArrowRight: 0x27,
  Home: 0x24,
  End: 0x23,
};
// The settings dialog's fields, by control id.
const FIELDS = { 10: 'columns', 11: 'rows', 12: 'rate' };

const isNode = typeof process === 'object' && typeof process.versions?.node === 'string';
const decoder = new TextDecoder();
const encoder = new TextEncoder();

/** An error the caller can fix; its message is what tarvo's command line says. */
export class TarvoError extends Error {
  constructor(message) {
    super(message);
    this.name = 'TarvoError';
  }
}

async function instantiate(url, imports) {
  if (isNode && url.protocol === 'file:') {
    const { readFile } = await import('node:fs/promises');
    return WebAssembly.instantiate(await readFile(url), imports);
  }
  const response = await fetch(url, { credentials: 'same-origin' });
  if (!response.ok) throw new TarvoError(`cannot load ${url}: HTTP ${response.status}`);
  // Streaming needs the server to say application/wasm; any other server
  // still works through the bytes.
  if (WebAssembly.instantiateStreaming && response.headers.get('content-type')?.startsWith('application/wasm')) {
    return WebAssembly.instantiateStreaming(response, imports);
  }
  return WebAssembly.instantiate(await response.arrayBuffer(), imports);
}

function bytesOf(value, name) {
  if (value instanceof Uint8Array || value instanceof Uint8ClampedArray) return value;
  throw new TypeError(`${name}: expected RGBA bytes (a Uint8Array or Uint8ClampedArray), got ${describe(value)}`);
}

function describe(value) {
  if (value === null) return 'null';
  if (typeof value === 'object') return value.constructor?.name ?? 'an object';
  return typeof value;
}

// A number for the C side, which checks that it is whole and in range;
// anything that is not a number at all is refused here.
function number(value, name, fallback) {
  if (value === undefined) {
    if (fallback === undefined) throw new TypeError(`${name} is required`);
    return fallback;
  }
  if (typeof value !== 'number') throw new TypeError(`${name}: expected a number, got ${describe(value)}`);
  return value;
}

function choice(value, table, name, what, fallback) {
  if (value === undefined) return table[fallback];
  if (!Object.hasOwn(table, value)) {
    throw new TarvoError(`${name}: '${value}' is not ${what} (expected ${Object.keys(table).join(' or ').replace(/ or (?=.* or )/g, ', ')})`);
  }
  return table[value];
}

/** The six bytes of a settings block: columns, rows, rate, 16-bit little-endian. */
export function settingsBlock({ columns, rows, rate }) {
  const bytes = new Uint8Array(6);
  const view = new DataView(bytes.buffer);
  view.setInt16(0, columns, true);
  view.setInt16(2, rows, true);
  view.setInt16(4, rate, true);
  return bytes;
}

/** The values of a six-byte settings block. */
export function readSettingsBlock(bytes) {
  const block = bytesOf(bytes, 'settings');
  if (block.length !== 6) {
    throw new TarvoError(`settings: not a settings block: it holds ${block.length} bytes, a settings block holds exactly 6`);
  }
  const view = new DataView(block.buffer, block.byteOffset, 6);
  return { columns: view.getInt16(0, true), rows: view.getInt16(2, true), rate: view.getInt16(4, true) };
}

export class Tarvo {
  #core;
  #buffers = new Map(); // name -> { pointer, size }: scratch memory reused from call to call
  #dialogs = 0;

  constructor(core) {
    this.#core = core;
  }

  /**
   * Loads the WebAssembly build. wasm: where tarvo-core.wasm is, a URL or
   * a path relative to this file (default: beside it).
   */
  static async load({ wasm } = {}) {
    const url = new URL(wasm ?? './tarvo-core.wasm', import.meta.url);
    // A failed download or compilation ends the load; Emscripten would
    // otherwise wait for the instance for ever.
    let fail;
    const failed = new Promise((resolve, reject) => {
      fail = reject;
    });
    const core = await Promise.race([
      createCore({
        instantiateWasm(imports, receive) {
          instantiate(url, imports).then((result) => receive(result.instance), fail);
          return {};
        },
        // What the C++ side prints goes where the caller sees it.
        print: (text) => console.log(text),
        printErr: (text) => console.warn(text),
      }),
      failed,
    ]);
    const tarvo = new Tarvo(core);
    tarvo.#call('open', tarvo.#text(MODULE_FILE, 'module'));
    return tarvo;
  }

  /**
   * One frame of the transition from a to b, as `tarvo still` makes it:
   * pictures and frame in straight alpha. Returns out, or a new
   * Uint8ClampedArray of width * height * 4 bytes.
   */
  render(options) {
    const o = options ?? {};
    const width = number(o.width, 'width');
    const height = number(o.height, 'height');
    const quality = choice(o.quality, QUALITIES, 'quality', 'a quality', 'smooth');
    const alpha = choice(o.alpha, ALPHAS, 'alpha', 'an alpha mode', 'copy');
    const a = bytesOf(o.a, 'a');
    const b = bytesOf(o.b, 'b');
    const out = o.out === undefined ? null : bytesOf(o.out, 'out');
    const settings = this.#settings(o);
    const part = number(o.part, 'part');
    const total = number(o.total, 'total');
    const flags = number(o.flags, 'flags', 0);
    const outSize = out ? out.length : Number.isInteger(width) && Number.isInteger(height) && width > 0 && height > 0 && width < 8192 && height < 8192 ? width * height * 4 : 0;
    // Memory first, then views: allocating may grow the memory.
    const pa = this.#buffer('a', a.length);
    const pb = this.#buffer('b', b.length);
    const pout = this.#buffer('out', outSize);
    const pblock = settings.block ? this.#buffer('block', 6) : 0;
    const heap = this.#core.HEAPU8;
    heap.set(a, pa);
    heap.set(b, pb);
    if (pblock) heap.set(settings.block, pblock);
    this.#call('render', pa, a.length, pb, b.length, pout, outSize, width, height, part, total, pblock,
      settings.block ? settings.block.length : 0, settings.given, settings.columns, settings.rows, settings.rate, quality, alpha, flags);
    const result = out ?? new Uint8ClampedArray(outSize);
    result.set(this.#core.HEAPU8.subarray(pout, pout + outSize));
    return result;
  }

  /**
   * The copy and the draw calls of one render request, as `tarvo trace`
   * prints them: {copy: 'A'} or {rect: [l, t, r, b], quad: [[v, h], ...]}.
   */
  trace(options) {
    const o = options ?? {};
    const width = number(o.width, 'width', 640);
    const height = number(o.height, 'height', 480);
    const part = number(o.part, 'part', 30);
    const total = number(o.total, 'total', 60);
    const flags = number(o.flags, 'flags', 0);
    const settings = this.#settings(o);
    const pblock = settings.block ? this.#buffer('block', 6) : 0;
    if (pblock) this.#core.HEAPU8.set(settings.block, pblock);
    this.#call('trace', width, height, part, total, pblock, settings.block ? settings.block.length : 0,
      settings.given, settings.columns, settings.rows, settings.rate, flags);
    return this.#result().split('\n').filter(Boolean).map((line) => JSON.parse(line));
  }

  /** The module's names, exports and resources, as `tarvo info` shows them. */
  info() {
    this.#call('info');
    return JSON.parse(this.#result());
  }

  /** A built-in picture of the demo: 'a' (a sunset) or 'b' (a pattern). */
  picture(which, width, height) {
    const index = choice(which, { a: 0, b: 1 }, 'picture', 'a built-in picture', 'a');
    const size = this.#frameBytes(width, height);
    const pointer = this.#buffer('out', size);
    this.#call('demo_picture', index, number(width, 'width'), number(height, 'height'), pointer, size);
    return new Uint8ClampedArray(this.#core.HEAPU8.subarray(pointer, pointer + size));
  }

  /**
   * A picture fitted to width x height as `tarvo still` fits its inputs:
   * fit 'cover' (default), 'contain' or 'stretch'; pad, contain's colour,
   * as [r, g, b, a] (default opaque black).
   */
  fit({ source, sourceWidth, sourceHeight, width, height, fit, pad = [0, 0, 0, 255] }) {
    const pixels = bytesOf(source, 'source');
    const mode = choice(fit, FITS, 'fit', 'a fit mode', 'cover');
    const size = this.#frameBytes(width, height);
    const psource = this.#buffer('source', pixels.length);
    const pout = this.#buffer('out', size);
    this.#core.HEAPU8.set(pixels, psource);
    const colour = ((pad[0] << 24) | (pad[1] << 16) | (pad[2] << 8) | pad[3]) >>> 0;
    this.#call('fit', psource, pixels.length, number(sourceWidth, 'sourceWidth'), number(sourceHeight, 'sourceHeight'),
      pout, size, number(width, 'width'), number(height, 'height'), mode, colour);
    return new Uint8ClampedArray(this.#core.HEAPU8.subarray(pout, pout + size));
  }

  /**
   * The module's settings dialog "Tarvos", run by the platform's dialog
   * manager from the module's own template, on a record holding settings
   * (a six-byte block) or none. Opening another ends this one.
   */
  openDialog({ settings } = {}) {
    const block = settings === undefined || settings === null ? null : bytesOf(settings, 'settings');
    const pointer = block ? this.#buffer('block', block.length) : 0;
    if (block) this.#core.HEAPU8.set(block, pointer);
    this.#call('dialog_open', pointer, block ? block.length : 0);
    const serial = ++this.#dialogs;
    return new TarvoDialog(this.#dialogState(), (kind, code = 0, shift = false, start = 0, end = 0) => {
      if (serial !== this.#dialogs) throw new TarvoError('this settings dialog was replaced by one opened later');
      this.#call('dialog_send', kind, code, shift ? 1 : 0, start, end);
      return this.#dialogState();
    });
  }

  #dialogState() {
    const state = JSON.parse(this.#result());
    const values = {};
    for (const control of state.controls) {
      const name = FIELDS[control.id];
      if (control.kind === 'field' && name) {
        // As the dialog reads them on OK: rows and columns unsigned, then
        // taken as 16-bit signed values; the rate signed.
        const raw = name === 'rate' ? control.signed : control.unsigned;
        values[name] = raw === null ? null : name === 'rate' ? raw : (raw << 16) >> 16;
      }
    }
    state.values = values;
    const focused = state.controls.find((c) => c.focused);
    state.focus = focused ? focused.id : null;
    state.settings = state.ended && state.settings ? settingsBlock({ columns: state.settings[0], rows: state.settings[1], rate: state.settings[2] }) : null;
    return state;
  }

  #settings(o) {
    const block = o.settings === undefined || o.settings === null ? null : bytesOf(o.settings, 'settings');
    let given = 0;
    const columns = o.columns === undefined ? 0 : ((given |= 1), number(o.columns, 'columns'));
    const rows = o.rows === undefined ? 0 : ((given |= 2), number(o.rows, 'rows'));
    const rate = o.rate === undefined ? 0 : ((given |= 4), number(o.rate, 'rate'));
    return { block, given, columns, rows, rate };
  }

  #frameBytes(width, height) {
    const w = number(width, 'width');
    const h = number(height, 'height');
    return Number.isInteger(w) && Number.isInteger(h) && w > 0 && h > 0 && w < 8192 && h < 8192 ? w * h * 4 : 0;
  }

  // Scratch memory of at least size bytes, kept for the next call.
  #buffer(name, size) {
    const held = this.#buffers.get(name);
    if (held && held.size >= size) return held.pointer;
    if (held) this.#core._free(held.pointer);
    const pointer = this.#core._malloc(Math.max(size, 1));
    if (!pointer) throw new TarvoError(`out of memory: ${size} bytes for ${name}`);
    this.#buffers.set(name, { pointer, size });
    return pointer;
  }

  #text(text, name) {
    const bytes = encoder.encode(`${text}\0`);
    const pointer = this.#buffer(name, bytes.length);
    this.#core.HEAPU8.set(bytes, pointer);
    return pointer;
  }

  #string(pointer) {
    const heap = this.#core.HEAPU8;
    let end = pointer;
    while (heap[end] !== 0) end++;
    return decoder.decode(heap.subarray(pointer, end));
  }

  #result() {
    return this.#string(this.#core._tarvo_result());
  }

  #call(name, ...args) {
    if (this.#core[`_tarvo_${name}`](...args) !== 0) throw new TarvoError(this.#string(this.#core._tarvo_error()));
  }
}

/**
 * The settings dialog, one input at a time. Each input returns the dialog's
 * new state: its controls with their texts, focus and selection, the beeps
 * that input caused, the values of the three fields, and once ended its end
 * code (0 OK or closed, 1 cancelled) and the settings block.
 */
export class TarvoDialog {
  #send;

  constructor(state, send) {
    this.state = state;
    this.#send = send;
  }

  #input(...args) {
    this.state = this.#send(...args);
    return this.state;
  }

  /** Types text into the focused control, one character after another; beeps add up. */
  type(text) {
    let beeps = 0;
    for (const c of String(text)) {
      const code = c.codePointAt(0);
      if (code < 0x20 || code > 0xff) continue; // the platform's characters are single bytes
      beeps += this.#input(INPUT.character, code).beeps;
    }
    this.state.beeps = beeps;
    return this.state;
  }

  /** A key by its KeyboardEvent.key name: Tab, Enter, Backspace, Delete, ArrowLeft, ArrowRight, Home, End; Escape closes. */
  key(name, { shift = false } = {}) {
    if (name === 'Escape') return this.close();
    if (!Object.hasOwn(KEYS, name)) throw new TarvoError(`key: '${name}' is not a key the dialog takes (expected ${Object.keys(KEYS).join(', ')} or Escape)`);
    return this.#input(INPUT.key, KEYS[name], shift);
  }

  /** Presses a button by id: 1 OK, 2 Cancel. */
  press(id) {
    return this.#input(INPUT.press, id);
  }

  /** Moves the focus to a control, as a click into it does. */
  focus(id) {
    return this.#input(INPUT.focus, id);
  }

  /** Selects characters start to end of the focused field, as a drag does. */
  select(start, end) {
    return this.#input(INPUT.select, 0, false, start, end);
  }

  /** The system menu's Close (the caption's close box, Esc): ends with 0, storing nothing. */
  close() {
    return this.#input(INPUT.close);
  }
}
