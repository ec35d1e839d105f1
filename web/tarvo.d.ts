// Types of tarvo.mjs: Tarvo, the transition, in WebAssembly for Node (18 or
// later) and browsers.

/** RGBA bytes, width * height * 4 of them, rows top to bottom. */
export type Pixels = Uint8Array | Uint8ClampedArray;

/** An error the caller can fix; its message is what tarvo's command line says. */
export class TarvoError extends Error {
  name: 'TarvoError';
}

/** The effect's settings; left out, the module's defaults (4, 3, 100) or the block's values. */
export interface EffectValues {
  /** Tile columns, 1 to 32 (a trace takes any 16-bit value). */
  columns?: number;
  /** Tile rows, 1 to 32 (a trace takes any 16-bit value). */
  rows?: number;
  /** Spin rate in percent, -500 to 500 (a trace takes any 16-bit value). */
  rate?: number;
  /** A six-byte settings block, as `tarvo setup` writes it; columns, rows and rate replace its values. */
  settings?: Uint8Array;
}

/** Pictures and frames are in straight (not premultiplied) alpha, as PNG files and canvases hold them. */
export interface RenderOptions extends EffectValues {
  /** Image A, the outgoing picture. */
  a: Pixels;
  /** Image B, the incoming picture. */
  b: Pixels;
  /** 1 to 8191. */
  width: number;
  /** 1 to 8191. */
  height: number;
  /** Progress numerator, 0 to total. */
  part: number;
  /** Progress denominator, 1 or more: the frame is at part / total. */
  total: number;
  /** 'smooth' (default) or 'nearest' (the original's look). */
  quality?: 'smooth' | 'nearest';
  /** Where B has transparency: 'copy' (default, the original's look: a tile's pixels replace A's, alpha included) or 'over' (B's tiles composited over A). */
  alpha?: 'copy' | 'over';
  /** The record's 16-bit flag word (default 0): 0x0400 doubles horizontal distances, any of 0x0B00 vertical ones. */
  flags?: number;
  /** Where to write the frame (width * height * 4 bytes); default a new Uint8ClampedArray. */
  out?: Pixels;
}

export interface TraceOptions extends EffectValues {
  /** 1 to 8191, default 640. */
  width?: number;
  /** 1 to 8191, default 480. */
  height?: number;
  /** Any signed 32-bit value, default 30. */
  part?: number;
  /** Any signed 32-bit value, default 60. */
  total?: number;
  /** The record's 16-bit flag word, default 0. */
  flags?: number;
}

/** One line of `tarvo trace`: the copy made first, then one draw per tile. */
export type TraceLine =
  | { copy: 'A' | 'B' }
  | {
      /** The tile's rectangle of image B: left, top, right, bottom. */
      rect: [number, number, number, number];
      /** The corners it is drawn onto, [v, h] in 16.16 fixed point (pixel p is p * 65536). */
      quad: [[number, number], [number, number], [number, number], [number, number]];
    };

export interface ModuleInfo {
  file: string;
  name: string;
  description: string;
  kind: string;
  expectedVersion: string;
  initRoutine: string;
  heapSize: number;
  instance: number;
  exports: { ordinal: number; name: string; resident: boolean }[];
  resources: { type: string; id: number; size: number; flags: number; flagWords: string; contents: string }[];
}

export interface DialogControl {
  /** "doraz", "STATIC", "BUTTON". */
  className: string;
  /** The control id; -1 for the labels. */
  id: number;
  /** x, y, width, height in dialog units, from the template. */
  rect: [number, number, number, number];
  text: string;
  style: number;
  /** What the dialog manager takes it for. */
  kind: 'field' | 'button' | 'label';
  focused: boolean;
  /** Fields: the selection, start and end (the caret is at end). */
  selection?: [number, number];
  /** Fields: the text as GetDlgItemInt reads it, unsigned and signed; null when it is not a number. */
  unsigned?: number | null;
  signed?: number | null;
}

export interface DialogState {
  /** "Tarvos". */
  caption: string;
  /** The template's x, y, width, height in dialog units. */
  rect: [number, number, number, number];
  style: number;
  pointSize: number;
  faceName: string;
  /** The platform's screen, the dialog window on it (pixels) and the font's base units. */
  screen: [number, number];
  window: [number, number, number, number];
  baseUnits: [number, number];
  /** In template (and tab) order. */
  controls: DialogControl[];
  /** The id of the focused control, or null. */
  focus: number | null;
  /** The beeps the last input caused (a value out of range on OK). */
  beeps: number;
  /** The three fields as the dialog reads them on OK; null where a field holds no number. */
  values: { columns: number | null; rows: number | null; rate: number | null };
  ended: boolean;
  /** Once ended: 0 after OK or Close, 1 after Cancel. */
  result?: number;
  /** Once ended: the record's settings block (the six bytes `tarvo setup` writes), or null when it has none. */
  settings: Uint8Array | null;
}

export class TarvoDialog {
  state: DialogState;
  /** Types into the focused control; state.beeps adds up the beeps. */
  type(text: string): DialogState;
  /** Tab (with shift: Shift-Tab), Enter, Backspace, Delete, ArrowLeft, ArrowRight, Home, End; Escape closes. */
  key(name: string, options?: { shift?: boolean }): DialogState;
  /** Presses a button: 1 OK, 2 Cancel. */
  press(id: number): DialogState;
  /** Moves the focus to a control, as a click into it does. */
  focus(id: number): DialogState;
  /** Selects characters start to end of the focused field. */
  select(start: number, end: number): DialogState;
  /** The system menu's Close: ends with 0, storing nothing. */
  close(): DialogState;
}

export class Tarvo {
  /** Loads the WebAssembly build; wasm: where tarvo-core.wasm is (default: beside tarvo.mjs). */
  static load(options?: { wasm?: string | URL }): Promise<Tarvo>;
  /** One frame, byte for byte what `tarvo still` makes. */
  render(options: RenderOptions): Uint8ClampedArray;
  /** The lines `tarvo trace` prints, as objects. */
  trace(options?: TraceOptions): TraceLine[];
  /** What `tarvo info` shows. */
  info(): ModuleInfo;
  /** A built-in picture of the demo: 'a' (a sunset) or 'b' (a pattern), at any size up to 8191 a side. */
  picture(which: 'a' | 'b', width: number, height: number): Uint8ClampedArray;
  /** A picture fitted to width x height as `tarvo still` fits its inputs. */
  fit(options: {
    source: Pixels;
    sourceWidth: number;
    sourceHeight: number;
    width: number;
    height: number;
    fit?: 'cover' | 'contain' | 'stretch';
    /** contain's colour, [r, g, b, a]; default opaque black. */
    pad?: [number, number, number, number];
  }): Uint8ClampedArray;
  /** The settings dialog "Tarvos" on a record with this block, or none (4, 3, 100). */
  openDialog(options?: { settings?: Uint8Array | null }): TarvoDialog;
}

/** The six bytes of a settings block: columns, rows, rate, 16-bit little-endian. */
export function settingsBlock(values: { columns: number; rows: number; rate: number }): Uint8Array;
/** The values of a six-byte settings block. */
export function readSettingsBlock(bytes: Uint8Array): { columns: number; rows: number; rate: number };
