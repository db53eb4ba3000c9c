'use strict';
// Serves the page files straight from the source folder with a settable JSON record, so the
// page can be worked on before the program's server exists. Not used by the suite itself.
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

const ASSETS = path.resolve(__dirname, '../../../../src/main/web/assets');
const TYPES = {
  '/ampora.html': 'text/html',
  '/style.css': 'text/css',
  '/logo_white.svg': 'image/svg+xml',
  '/favicon.png': 'image/png',
  '/jquery-3.6.0.min.js': 'text/javascript',
};

function startDevServer(port, state) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      if (TYPES[url.pathname]) {
        res.writeHead(200, { 'Content-Type': TYPES[url.pathname] });
        res.end(fs.readFileSync(path.join(ASSETS, url.pathname)));
      } else if (url.pathname === '/ampora_state.json') {
        if (state.fail) { req.socket.destroy(); return; }
        res.writeHead(200, { 'Content-Type': 'text/json' });
        res.end(state.record);
      } else if (url.pathname === '/ampora.cgi') {
        state.posts.push(body);
        res.writeHead(200, { 'Content-Type': 'text/json' });
        res.end('{"success":true}\n');
      } else {
        res.writeHead(404);
        res.end('404');
      }
    });
  });
  return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve(server)));
}

module.exports = { startDevServer };
