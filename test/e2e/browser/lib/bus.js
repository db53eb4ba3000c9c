'use strict';
// The bus side of the simulated adapter, over the "tcp:HOST:PORT" form: 16-byte records, each
// one CAN frame, in both directions. A battery monitor model on top of it announces itself and
// sends status frames built from a plain record of values.
const net = require('node:net');

const EXTENDED = 0x80000000;

function encodeRecord(frame) {
  const record = Buffer.alloc(16);
  record.writeUInt32LE((frame.id | EXTENDED) >>> 0, 0);
  record[4] = frame.data.length;
  Buffer.from(frame.data).copy(record, 8);
  return record;
}

function decodeRecord(record) {
  const word = record.readUInt32LE(0);
  const length = record[4];
  return {
    id: (word & 0x1fffffff) >>> 0,
    extended: (word & EXTENDED) !== 0,
    data: [...record.subarray(8, 8 + length)],
  };
}

class Bus {
  constructor() {
    this.sent = []; // frames the program sent, in order
    this.socket = null;
    this.server = net.createServer((socket) => this.attach(socket));
  }

  listen() {
    return new Promise((resolve) => this.server.listen(0, '127.0.0.1', () => resolve(this.server.address().port)));
  }

  attach(socket) {
    this.socket = socket;
    let pending = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      while (pending.length >= 16) {
        this.sent.push(decodeRecord(pending.subarray(0, 16)));
        pending = pending.subarray(16);
      }
    });
    socket.on('error', () => {});
    if (this.onConnect) this.onConnect();
  }

  inject(frame) {
    if (this.socket && !this.socket.destroyed) this.socket.write(encodeRecord(frame));
  }

  close() {
    if (this.socket) this.socket.destroy();
    this.server.close();
  }
}

// Writers of the little-endian fields of the status frames.
function le(bytes, at, width, value) {
  let v = BigInt.asUintN(width * 8, BigInt(Math.round(value)));
  for (let i = 0; i < width; i++) {
    bytes[at + i] = Number(v & 0xffn);
    v >>= 8n;
  }
}

// Battery status values in the units of the JSON record (V, A, Ah, Wh, s) turned into the
// sixteen status frames the monitor sends. Wh values must be multiples of 128/3600 to survive
// the nine-bit encoding; the model takes them as the raw nine-bit count instead.
function statusFrames(deviceNumber, v) {
  const frames = [];
  const frame = (n, fill) => {
    const data = new Array(8).fill(0);
    fill(data);
    frames.push({ id: (0x0a0b0000 | (n << 8) | deviceNumber) >>> 0, data });
  };
  const milli = (x) => x * 1000;
  frame(0x00, (d) => { le(d, 0, 4, milli(v.current)); le(d, 4, 2, milli(v.voltage)); le(d, 6, 2, milli(v.dod_ah)); });
  frame(0x01, (d) => { le(d, 0, 4, v.bat_age); le(d, 4, 2, milli(v.batt_capacity)); le(d, 6, 2, v.bat_num_cycles); });
  frame(0x02, (d) => { le(d, 0, 4, milli(v.match_min_i)); le(d, 4, 4, milli(v.match_max_i)); });
  frame(0x03, (d) => {
    le(d, 0, 2, milli(v.match_min_v)); le(d, 2, 2, milli(v.match_max_v));
    le(d, 4, 2, milli(v.match_min_dod_ah)); le(d, 6, 2, milli(v.match_max_dod_ah));
  });
  frame(0x04, () => {});
  frame(0x05, (d) => { le(d, 0, 4, milli(v.match_charge_time)); le(d, 4, 4, milli(v.match_discharge_time)); });
  frame(0x06, (d) => { le(d, 0, 4, milli(v.match_rms_i)); le(d, 4, 4, milli(v.cycle_rms_i)); });
  frame(0x07, (d) => {
    le(d, 0, 2, milli(v.soc_ah)); le(d, 2, 2, milli(v.effective_cap_ah));
    d[4] = v.state_code; le(d, 5, 3, v.dod_wh * 3600);
  });
  frame(0x08, (d) => { le(d, 0, 4, milli(v.cycle_min_i)); le(d, 4, 4, milli(v.cycle_max_i)); });
  frame(0x09, (d) => {
    le(d, 0, 2, milli(v.cycle_min_v)); le(d, 2, 2, milli(v.cycle_max_v));
    le(d, 4, 2, milli(v.cycle_min_dod_ah)); le(d, 6, 2, milli(v.cycle_max_dod_ah));
  });
  frame(0x0a, (d) => { le(d, 0, 4, milli(v.cycle_charge_time)); le(d, 4, 4, milli(v.cycle_discharge_time)); });
  frame(0x0b, (d) => { le(d, 0, 4, v.cal_current_offset); le(d, 4, 4, v.cal_current_gain); });
  frame(0x0c, (d) => {
    le(d, 0, 2, v.cycle_min_dod_wh9); le(d, 2, 2, v.cycle_max_dod_wh9);
    le(d, 4, 2, milli(v.cycle_starting_v)); le(d, 6, 2, milli(v.batt_rated_capacity));
  });
  frame(0x0d, (d) => {
    le(d, 0, 2, v.match_start_dod_wh9); le(d, 2, 2, v.match_end_dod_wh9);
    le(d, 4, 2, milli(v.match_starting_v)); d[6] = v.batt_mfg_id;
  });
  frame(0x0e, (d) => {
    le(d, 0, 2, milli(v.match_start_dod_ah)); le(d, 2, 2, milli(v.match_end_dod_ah));
    le(d, 4, 4, milli(v.match_active_time));
  });
  const name = Buffer.alloc(12);
  Buffer.from(v.nickname, 'latin1').copy(name, 0, 0, 11);
  frame(0x0f, (d) => { for (let i = 0; i < 8; i++) d[i] = name[i]; });
  frame(0x10, (d) => { for (let i = 0; i < 3; i++) d[i] = name[8 + i]; });
  return frames;
}

const ANNOUNCE_ID = 0x1f0b0100;
const BATTERY_TYPE = 0x130;

function announcement({ type, serial, deviceNumber, firmware }) {
  const d = new Array(8).fill(0);
  le(d, 1, 3, serial);
  le(d, 4, 2, type);
  le(d, 6, 2, firmware);
  return { id: (ANNOUNCE_ID | deviceNumber) >>> 0, data: d };
}

// Any of the maker's devices, announcing itself every 200 ms so it never counts as silent.
class AnnouncingDevice {
  constructor(bus, identity) {
    this.timer = setInterval(() => bus.inject(announcement(identity)), 200);
    bus.inject(announcement(identity));
  }

  stop() {
    clearInterval(this.timer);
  }
}

// A battery monitor: announces itself every 200 ms and repeats its status frames each time, so a
// change of `values` reaches the program within one round.
class BatteryMonitorModel {
  constructor(bus, { serial, deviceNumber, firmware, values }) {
    Object.assign(this, { bus, serial, deviceNumber, firmware, values });
    this.timer = setInterval(() => this.broadcast(), 200);
    this.broadcast();
  }

  broadcast() {
    const { serial, deviceNumber, firmware } = this;
    this.bus.inject(announcement({ type: BATTERY_TYPE, serial, deviceNumber, firmware }));
    for (const f of statusFrames(this.deviceNumber, this.values)) this.bus.inject(f);
  }

  stop() {
    clearInterval(this.timer);
  }
}

module.exports = { Bus, BatteryMonitorModel, AnnouncingDevice, BATTERY_TYPE };
