// The JavaScript module against the native command: frames byte for byte
// against tarvo still, trace lines against tarvo trace, info against tarvo
// info, the settings dialog, and the command line's messages.
//
// Usage: node --test web/test/   (TARVO: the native tarvo, default
// build/bin/tarvo; web/dist/ built by scripts/build-web)

import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

import { Tarvo, TarvoError, readSettingsBlock, settingsBlock } from '../dist/tarvo.mjs';

const TARVO = process.env.TARVO ?? fileURLToPath(new URL('../../build/bin/tarvo', import.meta.url));
let tarvo;
let scratch;

before(async () => {
  tarvo = await Tarvo.load();
  scratch = mkdtempSync(join(tmpdir(), 'tarvo-web-'));
});
after(() => rmSync(scratch, { recursive: true, force: true }));

function native(...args) {
  return execFileSync(TARVO, args, { encoding: 'utf8', maxBuffer: 64 << 20 });
}

// The native command's one-line error for these arguments.
function nativeError(...args) {
  const run = spawnSync(TARVO, args, { encoding: 'utf8' });
  assert.notEqual(run.status, 0, `tarvo ${args.join(' ')} succeeded`);
  return run.stderr.trim().replace(/^tarvo: error: /, '');
}

// ---- PNG, as far as these tests need it: 8-bit RGBA out, RGB or RGBA in ----

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function png(width, height, rgba) {
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'latin1');
    data.copy(out, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc(height * (width * 4 + 1));
  for (let y = 0; y < height; y++) rows.set(rgba.subarray(y * width * 4, (y + 1) * width * 4), y * (width * 4 + 1) + 1);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

function paeth(left, up, corner) {
  const p = left + up - corner;
  const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
  return pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
}

function readPng(path) {
  const data = readFileSync(path);
  let at = 8;
  let width;
  let height;
  let channels;
  const idat = [];
  while (at < data.length) {
    const length = data.readUInt32BE(at);
    const type = data.toString('latin1', at + 4, at + 8);
    const body = data.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, 'an 8-bit PNG');
      channels = { 2: 3, 6: 4 }[body[9]];
    } else if (type === 'IDAT') {
      idat.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const rows = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? rows[y * stride + x - channels] : 0;
      const up = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const corner = x >= channels && y > 0 ? rows[(y - 1) * stride + x - channels] : 0;
      const predicted = [0, left, up, (left + up) >> 1, paeth(left, up, corner)][filter];
      rows[y * stride + x] = (line[x] + predicted) & 0xff;
    }
  }
  const rgba = new Uint8Array(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    for (let c = 0; c < 4; c++) rgba[i * 4 + c] = c < channels ? rows[i * channels + c] : 255;
  }
  return { width, height, rgba };
}

// The first differing pixel, for a message that says where.
function firstDifference(a, b, width) {
  for (let i = 0; i < a.length; i++) {
    if (a[i] !== b[i]) return `pixel (${(i >> 2) % width}, ${Math.floor(i / 4 / width)}) channel ${i % 4}: ${a[i]} against ${b[i]}`;
  }
  return 'none';
}

function assertSameBytes(got, expected, width, what) {
  assert.equal(got.length, expected.length, `${what}: lengths`);
  assert.ok(Buffer.compare(Buffer.from(got.buffer, got.byteOffset, got.length), Buffer.from(expected)) === 0,
    `${what}: first difference at ${firstDifference(got, expected, width)}`);
}

// ---- frames ----------------------------------------------------------------

describe('render', () => {
  // Odd sizes, both qualities, settings and none; a picture of another size
  // fitted as the command fits it.
  const W = 97;
  const H = 61;
  let a;
  let b;
  let aPath;
  let bPath;
  before(() => {
    a = tarvo.picture('a', W, H);
    b = tarvo.picture('b', W, H);
    aPath = join(scratch, 'a.png');
    bPath = join(scratch, 'b.png');
    writeFileSync(aPath, png(W, H, a));
    writeFileSync(bPath, png(W, H, b));
  });

  const cases = [
    { part: 30, total: 60 },
    { part: 1, total: 7, quality: 'nearest' },
    { part: 45, total: 60, columns: 8, rows: 6, rate: -100 },
    { part: 2, total: 9, columns: 32, rows: 1, rate: 500, quality: 'nearest' },
    { part: 0, total: 5, rate: 50 },
    { part: 60, total: 60, rate: 50 },
    { part: 13, total: 17, columns: 5 },
  ];
  for (const c of cases) {
    test(`frame ${JSON.stringify(c)} is tarvo still's`, () => {
      const out = join(scratch, 'still.png');
      const args = ['still', aPath, bPath, '--part', String(c.part), '--total', String(c.total), '-o', out, '-y', '-q'];
      if (c.quality) args.push('--quality', c.quality);
      for (const name of ['columns', 'rows', 'rate']) if (c[name] !== undefined) args.push(`--${name}=${c[name]}`);
      native(...args);
      const expected = readPng(out);
      const frame = tarvo.render({ a, b, width: W, height: H, ...c });
      assert.ok(frame instanceof Uint8ClampedArray);
      assertSameBytes(frame, expected.rgba, W, JSON.stringify(c));
    });
  }

  for (const alpha of ['copy', 'over']) {
    test(`translucent pictures (alpha ${alpha}) give tarvo still's straight-alpha frame`, () => {
      // Alpha that varies across both pictures, fully transparent and opaque included.
      const veil = (picture, k) => {
        const out = Uint8Array.from(picture);
        for (let i = 0; i < W * H; i++) out[i * 4 + 3] = (i * k) % 256;
        return out;
      };
      const ta = veil(a, 7);
      const tb = veil(b, 13);
      const taPath = join(scratch, 'ta.png');
      const tbPath = join(scratch, 'tb.png');
      writeFileSync(taPath, png(W, H, ta));
      writeFileSync(tbPath, png(W, H, tb));
      const out = join(scratch, 'still.png');
      native('still', taPath, tbPath, '--part', '17', '--total', '40', '--alpha', alpha, '-o', out, '-y', '-q');
      const frame = tarvo.render({ a: ta, b: tb, width: W, height: H, part: 17, total: 40, alpha });
      assertSameBytes(frame, readPng(out).rgba, W, `alpha ${alpha}`);
    });
  }

  test('a settings block renders as --settings FILE does, and out is filled in place', () => {
    const block = settingsBlock({ columns: 7, rows: 5, rate: -250 });
    const file = join(scratch, 'block.settings');
    writeFileSync(file, block);
    const out = join(scratch, 'still.png');
    native('still', aPath, bPath, '--part', '3', '--total', '8', '--settings', file, '--rows', '9', '-o', out, '-y', '-q');
    const target = new Uint8Array(W * H * 4);
    const result = tarvo.render({ a, b, width: W, height: H, part: 3, total: 8, settings: block, rows: 9, out: target });
    assert.equal(result, target);
    assertSameBytes(target, readPng(out).rgba, W, 'block with rows 9 over it');
  });

  for (const fit of ['cover', 'contain', 'stretch']) {
    test(`a picture of another size is fitted (${fit}) as tarvo still fits it`, () => {
      const sw = 150;
      const sh = 40;
      const wide = tarvo.picture('b', sw, sh);
      const widePath = join(scratch, 'wide.png');
      writeFileSync(widePath, png(sw, sh, wide));
      const out = join(scratch, 'still.png');
      native('still', aPath, widePath, '--part', '5', '--total', '6', '--fit', fit, '-o', out, '-y', '-q');
      const fitted = tarvo.fit({ source: wide, sourceWidth: sw, sourceHeight: sh, width: W, height: H, fit });
      const frame = tarvo.render({ a, b: fitted, width: W, height: H, part: 5, total: 6 });
      assertSameBytes(frame, readPng(out).rgba, W, fit);
    });
  }

  test('the built-in pictures are the ones tarvo demo draws', () => {
    const folder = join(scratch, 'demo');
    native('demo', '--size', `${W}x${H}`, '-o', folder, '-y', '-q');
    assertSameBytes(a, readPng(join(folder, 'a.png')).rgba, W, 'picture A');
    assertSameBytes(b, readPng(join(folder, 'b.png')).rgba, W, 'picture B');
  });

  test('a frame large enough to grow the memory, then small ones again', () => {
    const small = tarvo.render({ a, b, width: W, height: H, part: 3, total: 4 });
    const big = 3000;
    const bigA = new Uint8Array(big * 2000 * 4).fill(40);
    const bigB = new Uint8Array(big * 2000 * 4).fill(200);
    const frame = tarvo.render({ a: bigA, b: bigB, width: big, height: 2000, part: 4, total: 4 });
    assertSameBytes(frame, bigB, big, 'the last frame at rate 100 is B');
    const again = tarvo.render({ a, b, width: W, height: H, part: 3, total: 4 });
    assertSameBytes(again, small, W, 'after the memory grew');
  });
});

// ---- trace and info ----------------------------------------------------------

describe('trace', () => {
  const cases = [
    [{}, []],
    [{ width: 320, height: 240, part: 45, total: 60, rate: -100, columns: 8, rows: 6 },
      ['--width', '320', '--height', '240', '--part', '45', '--total', '60', '--rate=-100', '--columns', '8', '--rows', '6']],
    [{ flags: 0x0100, width: 640, height: 240, part: 45, total: 60 }, ['--flags', '0x0100', '--width', '640', '--height', '240', '--part', '45', '--total', '60']],
    [{ part: 60, total: 60, rate: 50 }, ['--part', '60', '--total', '60', '--rate', '50']],
    [{ part: -3, total: -7, columns: 65535, rows: 2 }, ['--part=-3', '--total=-7', '--columns', '65535', '--rows', '2']],
    [{ width: 1, height: 8191, part: 1, total: 3, columns: 1, rows: 32 }, ['--width', '1', '--height', '8191', '--part', '1', '--total', '3', '--columns', '1', '--rows', '32']],
  ];
  for (const [options, args] of cases) {
    test(`trace ${JSON.stringify(options)} prints tarvo trace's lines`, () => {
      const expected = native('trace', ...args).split('\n').filter(Boolean);
      const lines = tarvo.trace(options);
      assert.deepEqual(lines.map((line) => JSON.stringify(line)), expected);
      assert.deepEqual(lines[0], { copy: 'A' });
    });
  }
});

test('a build that cannot be loaded is an error, not a wait for ever', async () => {
  await assert.rejects(Tarvo.load({ wasm: './missing-core.wasm' }), /missing-core\.wasm/);
  const notWasm = join(scratch, 'not.wasm');
  writeFileSync(notWasm, 'not a module');
  await assert.rejects(Tarvo.load({ wasm: new URL(`file://${notWasm}`) }), WebAssembly.CompileError);
});

test('info shows what tarvo info shows', () => {
  const info = tarvo.info();
  const pad = (text, n) => String(text).padEnd(n);
  const hex = (n) => n.toString(16).toUpperCase().padStart(4, '0');
  // tarvo info's lines, from the object, all but the file's path.
  const lines = [
    `module name  ${info.name}`,
    `description  ${info.description}`,
    `kind         ${info.kind}, expects version ${info.expectedVersion}`,
    `start-up     ${info.initRoutine} (heap ${info.heapSize} bytes), instance 0x${hex(info.instance)}`,
    'exports',
    ...info.exports.map((e) => `  @${pad(e.ordinal, 3)} ${pad(e.name, 10)} ${e.resident ? 'resident' : 'non-resident'} name`),
    'resources    (type, id, size, memory flags, contents)',
    ...info.resources.map((r) => `  ${pad(r.type, 6)} ${String(r.id).padStart(5)}  ${String(r.size).padStart(3)} bytes  0x${hex(r.flags)} ${pad(r.flagWords, 26)} ${r.contents}`),
  ];
  const expected = native('info').split('\n').filter(Boolean).slice(1);
  assert.deepEqual(lines, expected);
  assert.equal(info.file, 'fx-tarvo.qvx');
});

// ---- the settings dialog ---------------------------------------------------------

describe('settings dialog', () => {
  test('99 rows become 32 with a beep, and OK stores the six bytes', () => {
    const dialog = tarvo.openDialog();
    assert.equal(dialog.state.caption, 'Tarvos');
    assert.deepEqual(dialog.state.rect.slice(2), [115, 80]);
    assert.deepEqual(dialog.state.controls.map((c) => [c.className, c.id, c.text]), [
      ['doraz', 10, '4'], ['doraz', 11, '3'], ['doraz', 12, '100'],
      ['STATIC', -1, 'Horizontal:'], ['STATIC', -1, 'Vertical:'], ['STATIC', -1, 'Rate(%):'],
      ['BUTTON', 2, 'Cancel'], ['BUTTON', 1, 'OK'],
    ]);
    assert.deepEqual(dialog.state.controls[7].rect, [15, 62, 35, 14]);
    assert.equal(dialog.state.focus, 10);
    dialog.key('Tab');
    assert.equal(dialog.state.focus, 11);
    assert.deepEqual(dialog.state.controls[1].selection, [0, 1], 'Tab selects the whole text');
    assert.equal(dialog.type('99').beeps, 0);
    assert.equal(dialog.state.values.rows, 99);
    let state = dialog.key('Enter');
    assert.equal(state.beeps, 1);
    assert.equal(state.ended, false);
    assert.equal(state.controls[1].text, '32');
    assert.equal(state.focus, 11);
    state = dialog.press(1);
    assert.equal(state.ended, true);
    assert.equal(state.result, 0);
    assert.deepEqual([...state.settings], [4, 0, 32, 0, 100, 0]);
    assert.deepEqual(readSettingsBlock(state.settings), { columns: 4, rows: 32, rate: 100 });
    assert.throws(() => dialog.press(1), { name: 'TarvoError', message: /has ended/ });
  });

  test('a block opens with its values; Cancel and Close store nothing', () => {
    let dialog = tarvo.openDialog({ settings: settingsBlock({ columns: 8, rows: 6, rate: -100 }) });
    assert.deepEqual(dialog.state.values, { columns: 8, rows: 6, rate: -100 });
    assert.equal(dialog.press(2).result, 1);
    assert.deepEqual(readSettingsBlock(dialog.state.settings), { columns: 8, rows: 6, rate: -100 });
    dialog = tarvo.openDialog();
    const older = dialog;
    dialog.key('Escape');
    assert.equal(dialog.state.result, 0);
    assert.equal(dialog.state.settings, null);
    dialog = tarvo.openDialog();
    assert.throws(() => older.key('Tab'), /replaced/);
  });
});

// ---- what a caller gets wrong ------------------------------------------------------

describe('errors carry the command line messages', () => {
  const px = new Uint8Array(16 * 16 * 4);
  const frame = { a: px, b: px, width: 16, height: 16, part: 1, total: 2 };
  // [render options, the tarvo still arguments that give the same message]
  const cases = [
    [{ columns: 33 }, ['--columns', '33']],
    [{ rows: 0 }, ['--rows', '0']],
    [{ rate: -501 }, ['--rate=-501']],
    [{ total: 0 }, ['--total', '0']],
    [{ part: 3 }, ['--part', '3']],
    [{ quality: 'best' }, ['--quality', 'best']],
    [{ alpha: 'under' }, ['--alpha', 'under']],
  ];
  for (const [bad, args] of cases) {
    test(`render ${JSON.stringify(bad)}`, () => {
      const a = join(scratch, 'e.png');
      writeFileSync(a, png(16, 16, px));
      const defaults = { '--part': '1', '--total': '2' };
      for (let i = 0; i < args.length; i++) if (args[i] in defaults) delete defaults[args[i]];
      const message = nativeError('still', a, a, ...Object.entries(defaults).flat(), ...args, '-o', join(scratch, 'e-out.png'), '-y');
      const expected = message.replace(/^--/, '');
      assert.throws(() => tarvo.render({ ...frame, ...bad }), (error) => {
        assert.ok(error instanceof TarvoError, String(error));
        assert.equal(error.message, expected);
        return true;
      });
    });
  }
  test('trace: out of range as tarvo trace says it', () => {
    for (const [bad, args] of [[{ width: 8192 }, ['--width', '8192']], [{ rate: 70000 }, ['--rate', '70000']], [{ flags: -1 }, ['--flags=-1']]]) {
      const expected = nativeError('trace', ...args).replace(/^--/, '');
      assert.throws(() => tarvo.trace(bad), { message: expected });
    }
  });
  test('sizes and bytes', () => {
    assert.throws(() => tarvo.render({ ...frame, width: 9000 }), { message: /^size 9000x16: 9000x16 is too large: 8192 pixels or more/ });
    assert.throws(() => tarvo.render({ ...frame, a: px.subarray(4) }), { message: 'a: 1020 bytes, but a 16x16 picture takes 1024 (width x height x 4)' });
    assert.throws(() => tarvo.render({ ...frame, a: [1, 2, 3] }), TypeError);
    // Bytes counted past 32 bits: 65535 x 16385 x 4 is 196604 more than 2^32.
    assert.throws(() => tarvo.fit({ source: new Uint8Array(196604), sourceWidth: 65535, sourceHeight: 16385, width: 4, height: 4 }),
      { message: 'source: 196604 bytes, but a 65535x16385 picture takes 4295163900 (width x height x 4)' });
    assert.throws(() => tarvo.render({ ...frame, part: undefined }), { message: 'part is required' });
    assert.throws(() => tarvo.render({ ...frame, part: 0.5 }), { message: "part: '0.5' is not a number (expected a whole number from 0 to 2)" });
    assert.throws(() => tarvo.render({ ...frame, settings: settingsBlock({ columns: 40, rows: 3, rate: 100 }) }),
      { message: 'settings: the block holds 40 columns, outside 1 to 32 (the settings dialog corrects it)' });
  });
});
