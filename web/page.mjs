// The page: pictures in, a preview rendered in a worker, the module's
// settings dialog run by the real dialog manager, and downloads of the
// frame, the whole transition and the settings block.

import { Tarvo, readSettingsBlock } from './dist/tarvo.mjs';

const $ = (id) => document.getElementById(id);
const canvas = $('preview');
const context = canvas.getContext('2d');
const scrub = $('scrub');
const status = $('status'); // what the canvas shows
const message = $('message'); // what just happened: downloads, errors

const DEFAULTS = { columns: 4, rows: 3, rate: 100 };
const RANGES = { columns: [1, 32], rows: [1, 32], rate: [-500, 500] };

const view = {
  width: 640,
  height: 360,
  fit: 'cover',
  quality: 'smooth',
  alpha: 'copy',
  frames: 48,
  fps: 24,
  index: 24,
  playing: false,
  block: null, // the settings block of the last OK, as tarvo setup writes it
  generation: 0, // counts the changes of pictures and layout the worker has been sent
  values: { ...DEFAULTS }, // what the preview renders with: the dialog's fields where in range
};

function say(text, error = false) {
  message.textContent = text;
  message.classList.toggle('error', error);
}

// ---- the renderer in its worker -------------------------------------------

const worker = new Worker(new URL('./render-worker.mjs', import.meta.url), { type: 'module' });
const waiting = new Map(); // id -> {resolve, reject}
let nextId = 1;

worker.onmessage = ({ data }) => {
  if (data.type === 'ready') return;
  const request = waiting.get(data.id);
  if (!request) {
    if (data.type === 'error') say(data.message, true);
    return;
  }
  waiting.delete(data.id);
  if (data.type === 'frame') request.resolve(data);
  else request.reject(new Error(data.message));
};
worker.onerror = (event) => say(`The renderer stopped: ${event.message ?? 'it could not start'}`, true);

// The pictures or the layout changed: frames from now on are of the new ones.
function newPictures() {
  view.generation += 1;
  document.body.dataset.generation = String(view.generation);
  shownKey = '';
}

function frameRequest(index) {
  return {
    generation: view.generation,
    part: index,
    total: view.frames - 1,
    quality: view.quality,
    alpha: view.alpha,
    ...view.values,
  };
}

function renderInWorker(request) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    worker.postMessage({ type: 'render', id, ...request });
  });
}

// The preview asks for one frame at a time, the newest wanted one.
let busy = false;
let wanted = null;
let shownKey = '';

function keyOf(request) {
  return `${request.part}/${request.total} ${request.quality}${request.alpha === 'copy' ? '' : ` ${request.alpha}`} ${request.columns} ${request.rows} ${request.rate} ${view.width}x${view.height} #${request.generation}`;
}

function showFrame() {
  wanted = frameRequest(view.index);
  pump();
}

async function pump() {
  if (busy || !wanted) return;
  const request = wanted;
  wanted = null;
  if (keyOf(request) === shownKey) return;
  busy = true;
  try {
    const frame = await renderInWorker(request);
    draw(frame);
    shownKey = keyOf(request);
    // What is on the canvas, for whoever checks it (the browser test).
    document.body.dataset.shown = shownKey;
    if (!view.playing) describe();
    // A frame drawn clears the error of one that could not be.
    if (message.classList.contains('error')) say('');
  } catch (error) {
    say(error.message, true);
    shownKey = '';
  } finally {
    busy = false;
    if (wanted) pump();
  }
}

function draw(frame) {
  if (canvas.width !== frame.width || canvas.height !== frame.height) {
    canvas.width = frame.width;
    canvas.height = frame.height;
  }
  context.putImageData(new ImageData(new Uint8ClampedArray(frame.pixels.buffer), frame.width, frame.height), 0, 0);
}

function describe() {
  const v = view.values;
  status.textContent = (`${view.width} x ${view.height}, frame ${view.index + 1} of ${view.frames} (part ${view.index} of ${view.frames - 1}); ` +
    `${v.columns} columns, ${v.rows} rows, rate ${v.rate}, ${view.quality}`);
}

// ---- transport ---------------------------------------------------------------

function setIndex(index) {
  view.index = Math.max(0, Math.min(view.frames - 1, index));
  scrub.value = String(view.index);
  $('frame-count').textContent = `Frame ${view.index + 1} of ${view.frames}`;
  showFrame();
}

let playStart = 0;
function play(on) {
  view.playing = on;
  $('play').textContent = on ? 'Pause' : 'Play';
  $('play').setAttribute('aria-pressed', String(on));
  if (on) {
    playStart = performance.now() - (view.index * 1000) / view.fps;
    requestAnimationFrame(tick);
  } else {
    describe();
  }
}

function tick(now) {
  if (!view.playing) return;
  const index = Math.floor(((now - playStart) * view.fps) / 1000) % view.frames;
  if (index !== view.index) setIndex(index);
  requestAnimationFrame(tick);
}

$('play').addEventListener('click', () => play(!view.playing));
scrub.addEventListener('input', () => {
  if (view.playing) play(false);
  setIndex(Number(scrub.value));
});

// ---- output settings -------------------------------------------------------

function readLayout() {
  const size = $('size').value;
  $('custom-size').hidden = size !== 'custom';
  let width;
  let height;
  if (size === 'custom') {
    width = Number($('width').value);
    height = Number($('height').value);
  } else {
    [width, height] = size.split('x').map(Number);
    $('width').value = width;
    $('height').value = height;
  }
  view.width = width;
  view.height = height;
  view.fit = $('fit').value;
  worker.postMessage({ type: 'layout', width, height, fit: view.fit });
  newPictures();
  showFrame();
}

for (const id of ['size', 'width', 'height', 'fit']) $(id).addEventListener('change', readLayout);
$('quality').addEventListener('change', () => {
  view.quality = $('quality').value;
  showFrame();
});
$('alpha').addEventListener('change', () => {
  view.alpha = $('alpha').value;
  showFrame();
});
$('frames').addEventListener('change', () => {
  const frames = Math.round(Number($('frames').value));
  if (!(frames >= 2 && frames <= 600)) {
    say('Frames: a transition has 2 to 600 frames here', true);
    return;
  }
  const progress = view.index / (view.frames - 1);
  view.frames = frames;
  scrub.max = String(frames - 1);
  setIndex(Math.round(progress * (frames - 1)));
});
$('fps').addEventListener('change', () => {
  const fps = Number($('fps').value);
  if (fps >= 1 && fps <= 60) view.fps = fps;
  if (view.playing) play(true);
});

// ---- pictures ----------------------------------------------------------------

async function decode(file) {
  // The file's own pixels: no colour conversion, alpha as it is.
  const bitmap = await createImageBitmap(file, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  const scratch = document.createElement('canvas');
  scratch.width = bitmap.width;
  scratch.height = bitmap.height;
  const c = scratch.getContext('2d');
  c.drawImage(bitmap, 0, 0);
  const data = c.getImageData(0, 0, bitmap.width, bitmap.height);
  bitmap.close();
  return { pixels: new Uint8ClampedArray(data.data.buffer), width: data.width, height: data.height };
}

async function usePicture(slot, file) {
  if (!file) return;
  try {
    const picture = await decode(file);
    if (picture.width > 65535 || picture.height > 65535) throw new Error('a picture may have at most 65535 pixels a side');
    $(`name-${slot}`).textContent = `${file.name}, ${picture.width} x ${picture.height}`;
    worker.postMessage({ type: 'sources', [slot]: picture }, [picture.pixels.buffer]);
    newPictures();
    showFrame();
  } catch (error) {
    say(`'${file.name}' could not be read as a picture: ${error.message}`, true);
  }
}

for (const slot of ['a', 'b']) {
  $(`file-${slot}`).addEventListener('change', (event) => usePicture(slot, event.target.files[0]));
  const zone = $(`drop-${slot}`);
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('over');
    usePicture(slot, event.dataTransfer.files[0]);
  });
}

$('builtin').addEventListener('click', () => {
  worker.postMessage({ type: 'sources', a: 'builtin', b: 'builtin' });
  $('name-a').textContent = 'built-in sunset';
  $('name-b').textContent = 'built-in pattern';
  $('file-a').value = '';
  $('file-b').value = '';
  newPictures();
  showFrame();
});

// ---- the settings dialog ------------------------------------------------------

let tarvo = null;
let dialog = null;
const elements = new Map(); // control index -> element
let dialogRoot = null;
let beeps = 0;
let audio = null;

function beep() {
  beeps += 1;
  $('beep-count').textContent = String(beeps);
  $('dialog-status').textContent = 'Beep: the value was out of range; the field now holds the nearer bound.';
  // Heard: a short square tone, as the old platform's default beep.
  try {
    audio ??= new AudioContext();
    const tone = audio.createOscillator();
    const gain = audio.createGain();
    tone.type = 'square';
    tone.frequency.value = 880;
    gain.gain.value = 0.08;
    tone.connect(gain).connect(audio.destination);
    tone.start();
    tone.stop(audio.currentTime + 0.12);
  } catch {
    // no audio output: the flash and the message still show it
  }
  // Seen: the dialog in reverse for a moment, as the terminal's flash.
  dialogRoot.classList.add('beep');
  setTimeout(() => dialogRoot.classList.remove('beep'), 180);
}

// Which label belongs to which field: the label on the field's row, left of it.
function labelFor(field, controls) {
  const [fx, fy, , fh] = field.rect;
  return controls.find((c) => {
    if (c.kind !== 'label') return false;
    const middle = c.rect[1] + c.rect[3] / 2;
    return middle >= fy && middle <= fy + fh && c.rect[0] + c.rect[2] <= fx;
  });
}

function buildDialog(state) {
  const box = $('dialog-box');
  box.textContent = '';
  elements.clear();
  dialogRoot = document.createElement('div');
  dialogRoot.className = 'dialog';
  dialogRoot.setAttribute('role', 'dialog');
  dialogRoot.setAttribute('aria-labelledby', 'dialog-caption');
  dialogRoot.dataset.units = `${state.rect[2]}x${state.rect[3]}`;

  const caption = document.createElement('div');
  caption.className = 'caption';
  const menu = document.createElement('button');
  menu.type = 'button';
  menu.tabIndex = -1;
  menu.textContent = '\u2212';
  menu.title = 'Close (Esc)';
  menu.setAttribute('aria-label', 'Close the dialog (Esc)');
  menu.addEventListener('click', () => send((d) => d.close(), { closing: true }));
  const title = document.createElement('span');
  title.className = 'title';
  title.id = 'dialog-caption';
  title.textContent = state.caption;
  // The system menu's Close, where the template asks for a system menu.
  const WS_SYSMENU = 0x00080000;
  if (state.style & WS_SYSMENU) caption.append(menu);
  caption.append(title);

  const client = document.createElement('div');
  client.className = 'client';
  client.style.width = `calc(${state.rect[2]} * var(--ux))`;
  client.style.height = `calc(${state.rect[3]} * var(--uy))`;

  // Labels first in the page's reading order would not change the tab
  // order (they take no focus); the controls keep the template's order,
  // which is the dialog manager's tab order.
  state.controls.forEach((control, index) => {
    let element;
    if (control.kind === 'field') {
      element = document.createElement('input');
      element.type = 'text';
      element.inputMode = control.id === 12 ? 'text' : 'numeric';
      element.autocomplete = 'off';
      element.spellcheck = false;
      element.className = 'control field';
      element.id = `field-${control.id}`;
    } else if (control.kind === 'button') {
      element = document.createElement('button');
      element.type = 'button';
      element.className = 'control button';
      element.id = `button-${control.id}`;
      element.textContent = control.text;
    } else {
      element = document.createElement('label');
      element.className = `control label${(control.style & 3) === 2 ? ' right' : (control.style & 3) === 1 ? ' center' : ''}`;
      element.textContent = control.text;
    }
    const [x, y, w, h] = control.rect;
    element.style.setProperty('--x', x);
    element.style.setProperty('--y', y);
    element.style.setProperty('--w', w);
    element.style.setProperty('--h', h);
    element.dataset.id = String(control.id);
    if (control.kind !== 'label') wire(element, control);
    elements.set(index, element);
    client.append(element);
  });
  state.controls.forEach((control, index) => {
    if (control.kind !== 'field') return;
    const label = labelFor(control, state.controls);
    if (label) elements.get(state.controls.indexOf(label)).htmlFor = `field-${control.id}`;
    elements.get(index).setAttribute('aria-describedby', 'dialog-status');
  });
  dialogRoot.append(caption, client);
  box.append(dialogRoot);
  scaleDialog();
}

// The dialog's scale: its font's base units (6 x 13 pixels for 8-point
// Helv) times a factor that fits the panel, 1 to 2.5.
function scaleDialog() {
  if (!dialog || !dialogRoot) return;
  const [bx, by] = dialog.state.baseUnits;
  const units = dialog.state.rect[2];
  const room = $('dialog-box').clientWidth - 16;
  const factor = Math.max(1, Math.min(2.5, room / ((units * bx) / 4 + 8)));
  dialogRoot.style.setProperty('--ux', `${(bx / 4) * factor}px`);
  dialogRoot.style.setProperty('--uy', `${(by / 8) * factor}px`);
}
window.addEventListener('resize', scaleDialog);

function elementOf(id) {
  for (const element of elements.values()) if (element.dataset.id === String(id) && !element.matches('label')) return element;
  return null;
}

function dialogHasFocus() {
  return dialogRoot?.contains(document.activeElement);
}

let focusing = false; // the page moves the focus itself: no Focus input for it
function focusControl(id) {
  const element = elementOf(id);
  if (!element || document.activeElement === element) return;
  focusing = true;
  element.focus();
  focusing = false;
}

function paint(state) {
  state.controls.forEach((control, index) => {
    const element = elements.get(index);
    element.classList.toggle('focused', control.focused);
    if (control.kind === 'field') {
      if (element.value !== control.text) element.value = control.text;
      if (control.focused && document.activeElement === element) {
        element.setSelectionRange(control.selection[0], control.selection[1], 'forward');
      }
    } else if (element.textContent !== control.text) {
      element.textContent = control.text;
    }
  });
}

// The preview follows the fields: each value the dialog would accept is
// used at once; one outside its range leaves the last one.
function follow(state) {
  const base = view.block ? readSettingsBlock(view.block) : DEFAULTS;
  const values = { ...view.values };
  for (const name of Object.keys(RANGES)) {
    const value = state.values[name];
    const [low, high] = RANGES[name];
    values[name] = value !== null && value >= low && value <= high ? value : (values[name] ?? base[name]);
  }
  if (values.columns !== view.values.columns || values.rows !== view.values.rows || values.rate !== view.values.rate) {
    view.values = values;
    showFrame();
  }
}

function openDialog(focusInside) {
  dialog = tarvo.openDialog({ settings: view.block });
  if (!dialogRoot) buildDialog(dialog.state);
  paint(dialog.state);
  if (focusInside) focusControl(dialog.state.focus);
  paint(dialog.state);
  follow(dialog.state);
}

// One input to the dialog. closing: it is the system menu's Close, which
// ends the dialog with 0 as OK does, but stores nothing. keepFocus: the
// page's focus stays where it is (the caller moves it).
function send(input, { closing = false, keepFocus = false } = {}) {
  if (!dialog) return;
  let state;
  try {
    state = input(dialog);
  } catch (error) {
    $('dialog-status').textContent = error.message;
    return;
  }
  if (state.beeps > 0) beep();
  if (state.ended) {
    const inside = dialogHasFocus();
    if (!closing && state.result === 0 && state.settings) {
      view.block = state.settings;
      const v = readSettingsBlock(view.block);
      $('dialog-status').textContent = `OK: stored ${v.columns} columns, ${v.rows} rows, rate ${v.rate}; ` +
        'the dialog opens again with them.';
      $('download-settings').disabled = false;
      $('download-settings').title = '';
    } else {
      $('dialog-status').textContent = `${closing ? 'Closed' : 'Cancelled'}: nothing stored; the dialog opens again.`;
    }
    // The preview shows what is stored from now on.
    view.values = view.block ? readSettingsBlock(view.block) : { ...DEFAULTS };
    openDialog(inside);
    showFrame();
    return;
  }
  paint(state);
  if (!keepFocus && dialogHasFocus()) focusControl(state.focus);
  paint(state);
  follow(state);
}

function tabStops() {
  return dialog.state.controls.filter((c) => c.kind !== 'label').map((c) => c.id);
}

function wire(element, control) {
  const id = control.id;
  element.addEventListener('keydown', (event) => {
    if (event.isComposing || event.key === 'Unidentified' || event.key === 'Process') return;
    const k = event.key;
    if (k === 'Tab') {
      const stops = tabStops();
      const before = stops.indexOf(dialog.state.focus);
      send((d) => d.key('Tab', { shift: event.shiftKey }), { keepFocus: true });
      const after = stops.indexOf(dialog.state.focus);
      const wrapped = event.shiftKey ? after > before : after < before;
      // At the end of its round the focus leaves the dialog for the rest of
      // the page; the dialog manager's focus is where it wrapped to, and
      // where Tab back in lands.
      if (!wrapped) {
        event.preventDefault();
        focusControl(dialog.state.focus);
        paint(dialog.state);
      }
      return;
    }
    const keys = ['Enter', 'Backspace', 'Delete', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'Escape'];
    if (keys.includes(k)) {
      event.preventDefault();
      send((d) => d.key(k), { closing: k === 'Escape' });
    } else if ((event.ctrlKey || event.metaKey) && k.toLowerCase() === 'a' && control.kind === 'field') {
      event.preventDefault();
      send((d) => d.select(0, element.value.length));
    } else if (k.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey) {
      event.preventDefault();
      send((d) => d.type(k));
    }
  });
  if (control.kind === 'button') {
    // Space presses on its way up in browsers; the dialog had it on the way down.
    element.addEventListener('keyup', (event) => {
      if (event.key === ' ') event.preventDefault();
    });
    // Enter and Space were sent as keys and make no click; a click is the
    // mouse, a finger or an assistive tool pressing the button.
    element.addEventListener('click', () => send((d) => d.press(id)));
  } else {
    // Virtual keyboards tell what they typed only as input.
    element.addEventListener('beforeinput', (event) => {
      event.preventDefault();
      if (event.inputType.startsWith('insert')) {
        const text = event.data ?? event.dataTransfer?.getData('text/plain') ?? '';
        send((d) => d.type(text));
      } else if (event.inputType === 'deleteContentBackward') {
        send((d) => d.key('Backspace'));
      } else if (event.inputType === 'deleteContentForward') {
        send((d) => d.key('Delete'));
      }
    });
    element.addEventListener('paste', (event) => {
      event.preventDefault();
      send((d) => d.type(event.clipboardData.getData('text/plain')));
    });
    // A click or a drag places the caret or selects: the field learns it.
    element.addEventListener('pointerup', () => {
      const [start, end] = [element.selectionStart, element.selectionEnd];
      const selection = dialog.state.controls.find((c) => c.id === id)?.selection;
      if (selection && (selection[0] !== start || selection[1] !== end)) send((d) => d.select(start, end));
    });
  }
  element.addEventListener('focus', () => {
    if (focusing || !dialog || dialog.state.focus === id) {
      paint(dialog.state);
      return;
    }
    send((d) => d.focus(id));
  });
}

// ---- downloads ------------------------------------------------------------------

function download(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

$('download-settings').disabled = true;
$('download-settings').title = 'Press OK in the settings dialog first: the block is what OK stores';
$('download-settings').addEventListener('click', () => {
  if (!view.block) return;
  download(new Blob([view.block], { type: 'application/octet-stream' }), 'tarvo.settings');
  const v = readSettingsBlock(view.block);
  say(`Saved tarvo.settings: ${v.columns} columns, ${v.rows} rows, rate ${v.rate} (six bytes, as tarvo setup writes them)`);
});

$('download-frame').addEventListener('click', () => {
  canvas.toBlob((blob) => download(blob, `tarvo-frame-${String(view.index).padStart(4, '0')}.png`), 'image/png');
});

$('record-webm').addEventListener('click', async () => {
  const type = ['video/webm;codecs=vp9', 'video/webm;codecs=vp8', 'video/webm'].find(
    (t) => typeof MediaRecorder !== 'undefined' && MediaRecorder.isTypeSupported(t),
  );
  if (!type || !canvas.captureStream) {
    say("This browser's MediaRecorder cannot write WebM; the frames can still be saved as PNG.", true);
    return;
  }
  play(false);
  const button = $('record-webm');
  button.disabled = true;
  try {
    // Every frame first, so the video's timing does not depend on how fast
    // they render; then played into the recorder at the chosen rate.
    const frames = [];
    for (let i = 0; i < view.frames; i++) {
      say(`Rendering frame ${i + 1} of ${view.frames} for the video...`);
      const frame = await renderInWorker(frameRequest(i));
      frames.push(await createImageBitmap(new ImageData(new Uint8ClampedArray(frame.pixels.buffer), frame.width, frame.height)));
    }
    const stream = canvas.captureStream(0);
    const track = stream.getVideoTracks()[0];
    const recorder = new MediaRecorder(stream, { mimeType: type, videoBitsPerSecond: 12_000_000 });
    const chunks = [];
    recorder.ondataavailable = (event) => chunks.push(event.data);
    const stopped = new Promise((resolve) => {
      recorder.onstop = resolve;
    });
    recorder.start();
    for (let i = 0; i < frames.length; i++) {
      say(`Recording frame ${i + 1} of ${frames.length}...`);
      context.drawImage(frames[i], 0, 0);
      track.requestFrame?.();
      await new Promise((resolve) => setTimeout(resolve, 1000 / view.fps));
    }
    recorder.stop();
    await stopped;
    frames.forEach((f) => f.close());
    download(new Blob(chunks, { type: 'video/webm' }), 'tarvo.webm');
    say(`Saved tarvo.webm: ${view.frames} frames at ${view.fps} a second, ${view.width} x ${view.height}`);
  } catch (error) {
    say(`The video could not be made: ${error.message}`, true);
  } finally {
    button.disabled = false;
    shownKey = '';
    showFrame();
  }
});

// ---- start ---------------------------------------------------------------------------

setIndex(view.index);
readLayout();
Tarvo.load().then(
  (loaded) => {
    tarvo = loaded;
    openDialog(false);
    document.body.dataset.ready = 'true';
  },
  (error) => say(`The WebAssembly build did not load: ${error.message}`, true),
);
