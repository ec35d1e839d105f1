// The page's renderer, in a worker of its own so the page never waits for a
// frame. It keeps the two pictures as given and, fitted to the output size
// as tarvo still fits its inputs, images A and B; each render message gets
// one frame back, its bytes transferred, not copied.
//
// Messages in:
//   {type: 'sources', a, b}   each {pixels, width, height}, or 'builtin'
//   {type: 'layout', width, height, fit}
//   {type: 'render', id, part, total, quality, alpha, columns, rows, rate}
// Messages out:
//   {type: 'ready'} | {type: 'frame', id, width, height, pixels} | {type: 'error', id, message}

import { Tarvo } from './dist/tarvo.mjs';

const loading = Tarvo.load();
let sources = { a: 'builtin', b: 'builtin' };
let layout = { width: 640, height: 360, fit: 'cover' };
let fitted = null; // {a, b} at layout's size

function picture(tarvo, slot) {
  const source = sources[slot];
  if (source === 'builtin') return tarvo.picture(slot, layout.width, layout.height);
  return tarvo.fit({
    source: source.pixels,
    sourceWidth: source.width,
    sourceHeight: source.height,
    width: layout.width,
    height: layout.height,
    fit: layout.fit,
  });
}

self.onmessage = async ({ data }) => {
  let tarvo;
  try {
    tarvo = await loading;
  } catch (error) {
    self.postMessage({ type: 'error', id: data.id, message: `the WebAssembly build did not load: ${error.message}` });
    return;
  }
  try {
    if (data.type === 'sources') {
      sources = { a: data.a ?? sources.a, b: data.b ?? sources.b };
      fitted = null;
    } else if (data.type === 'layout') {
      layout = { width: data.width, height: data.height, fit: data.fit };
      fitted = null;
    } else if (data.type === 'render') {
      if (!fitted) fitted = { a: picture(tarvo, 'a'), b: picture(tarvo, 'b') };
      const frame = tarvo.render({
        a: fitted.a,
        b: fitted.b,
        width: layout.width,
        height: layout.height,
        part: data.part,
        total: data.total,
        quality: data.quality,
        alpha: data.alpha,
        columns: data.columns,
        rows: data.rows,
        rate: data.rate,
      });
      self.postMessage({ type: 'frame', id: data.id, width: layout.width, height: layout.height, pixels: frame }, [frame.buffer]);
    }
  } catch (error) {
    self.postMessage({ type: 'error', id: data.id, message: error.message });
  }
};

loading.then(
  () => self.postMessage({ type: 'ready' }),
  (error) => self.postMessage({ type: 'error', message: `the WebAssembly build did not load: ${error.message}` }),
);
