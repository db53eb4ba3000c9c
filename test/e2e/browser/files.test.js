'use strict';
// The five static routes of the running program: the stored bytes, whole, with their content
// type and cache header.
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { test, before, after } = require('node:test');

const { startProgram, get } = require('./lib/program');

const ASSETS = path.resolve(__dirname, '../../../src/main/web/assets');
const JQUERY_SHA256 = 'ff1523fb7389539c84c65aba19260648793bb4f5e29329d2ee8804bc37a3fe6e';

const ROUTES = [
  ['/favicon.png', 'image/png'],
  ['/logo_white.svg', 'image/svg+xml'],
  ['/ampora.html', 'text/html'],
  ['/jquery-3.6.0.min.js', 'text/javascript'],
  ['/style.css', 'text/css'],
];

let program;

before(async () => {
  program = await startProgram();
});

after(async () => {
  if (program) assert.equal(await program.stop(), 0);
});

test('each static route returns its stored bytes with its type and cache header', async () => {
  for (const [route, type] of ROUTES) {
    const answer = await get(route);
    const stored = fs.readFileSync(path.join(ASSETS, route));
    assert.equal(answer.status, 200, route);
    assert.equal(answer.headers['content-type'], type, route);
    assert.equal(answer.headers['cache-control'], 'max-age=3600', route);
    assert.equal(answer.headers['pragma'], undefined, route);
    assert.equal(answer.headers['expires'], undefined, route);
    assert.equal(answer.headers['content-encoding'], undefined, route);
    assert.equal(answer.headers['content-length'], String(stored.length), route);
    assert.ok(answer.body.equals(stored), `${route} is served byte for byte`);
  }
});

test('jQuery is the published 3.6.0 file', async () => {
  const answer = await get('/jquery-3.6.0.min.js');
  assert.equal(answer.body.length, 89501);
  assert.equal(crypto.createHash('sha256').update(answer.body).digest('hex'), JQUERY_SHA256);
});
