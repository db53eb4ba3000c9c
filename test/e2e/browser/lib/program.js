'use strict';
// Starts ztk-device-manager-sim with its candle adapter connected to a test bus, and ends it
// with Esc on its standard input, as a user would.
const { spawn } = require('node:child_process');
const http = require('node:http');

const PROGRAM = process.env.ZTK_SIM_PROGRAM;
const PORT = 5812;

function get(path) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port: PORT, path }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
  });
}

async function waitForServer(child) {
  for (let attempt = 0; attempt < 200; attempt++) {
    if (child.exitCode !== null) throw new Error(`program exited with ${child.exitCode}`);
    try {
      return await get('/style.css');
    } catch {
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  throw new Error('the program never answered on port 5812');
}

// busPort: the test bus to connect the candle adapter to; without it the program has no adapter.
async function startProgram(busPort) {
  if (!PROGRAM) throw new Error('ZTK_SIM_PROGRAM names no program');
  const env = { ...process.env };
  delete env.ZTK_SIMBUS_CANDLE;
  delete env.ZTK_SIMBUS_PCAN;
  if (busPort) env.ZTK_SIMBUS_CANDLE = `tcp:127.0.0.1:${busPort}`;
  const child = spawn(PROGRAM, [], {
    env,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (c) => (output += c));
  child.stderr.on('data', (c) => (output += c));
  await waitForServer(child);
  return {
    baseUrl: `http://127.0.0.1:${PORT}`,
    output: () => output,
    async stop() {
      if (child.exitCode !== null) return child.exitCode;
      const exited = new Promise((r) => child.on('exit', (code) => r(code)));
      child.stdin.write('\x1b');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      const code = await exited;
      clearTimeout(timer);
      return code;
    },
  };
}

module.exports = { startProgram, get };
