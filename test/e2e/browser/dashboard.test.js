'use strict';
// The device page and the battery dashboard in headless Chromium, against ztk-device-manager-sim
// with a battery monitor on the simulated bus.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test, before, after } = require('node:test');

const { Bus, BatteryMonitorModel, AnnouncingDevice, BATTERY_TYPE } = require('./lib/bus');
const { launchBrowser } = require('./lib/chromium');
const { startProgram, get } = require('./lib/program');
const { startSubmissionStandIn } = require('./lib/standin');

const SCREENSHOTS = process.env.ZTK_SCREENSHOT_DIR || path.join(__dirname, 'screenshots');
const SERIAL = 7;
const DEVICE_NUMBER = 5;
const SELECT_FRAME_ID = 0x1f0b03ff;

// What the monitor reports, in the units of the JSON record. Capacity 0 makes the percentages
// divide by zero: 0/0 for the state of charge, 1.5/0 for the effective capacity.
const BATTERY = {
  nickname: '<b>x</b>',
  current: -1.5, voltage: 12.34, dod_ah: 3.2, dod_wh: 40, state_code: 2,
  soc_ah: 0, effective_cap_ah: 1.5,
  bat_age: 12.5 * 86400, batt_capacity: 0, bat_num_cycles: 17, batt_rated_capacity: 18.2, batt_mfg_id: 3,
  cal_current_offset: 100, cal_current_gain: 2000,
  cycle_min_v: 11.2, cycle_max_v: 13.1, cycle_min_i: -40, cycle_max_i: 2, cycle_starting_v: 12.9,
  cycle_rms_i: 12.5, cycle_min_dod_ah: 0, cycle_max_dod_ah: 4, cycle_min_dod_wh9: 0, cycle_max_dod_wh9: 100,
  cycle_charge_time: 0, cycle_discharge_time: 61,
  match_min_v: 11.1, match_max_v: 12.8, match_min_i: -60, match_max_i: 0.25, match_starting_v: 12.7,
  match_rms_i: 20.5, match_min_dod_ah: 1.2, match_max_dod_ah: 2,
  match_charge_time: 86399, match_discharge_time: 3725, match_active_time: 150,
  match_start_dod_ah: 1, match_end_dod_ah: 2, match_start_dod_wh9: 28, match_end_dod_wh9: 225,
};

// Group heading / card label: the text of each value part, unit included.
const EXPECTED_CARDS = {
  'Live Data/Voltage': ['12.34V'],
  'Live Data/Current': ['-1.50A'],
  'Live Data/State': ['Charging'],
  'Live Data/Depth of Discharge': ['3.2Ah', '40Wh'],
  'Live Data/State of Charge': ['0.0Ah', 'NaN%'],
  'Live Data/Effective Capacity': ['1.5Ah', 'Infinity%'],
  'Current Cycle/Min / Max Voltage': ['11.20 / 13.10V'],
  'Current Cycle/Min / Max Current': ['-40.00 / 2.00A'],
  'Current Cycle/Starting Voltage': ['12.90V'],
  'Current Cycle/RMS Discharge Current': ['12.50A'],
  'Current Cycle/Min Depth of Discharge': ['0.0Ah', '0Wh'],
  'Current Cycle/Max Depth of Discharge': ['4.0Ah', '4Wh'], // 100 * 128 / 3600 = 3.56 Wh
  'Current Cycle/Total Charge Time': ['0:00'],
  'Current Cycle/Total Discharge Time': ['1:01'],
  'Last Robot Match/Min / Max Voltage': ['11.10 / 12.80V'],
  'Last Robot Match/Min / Max Current': ['-60.00 / 0.25A'],
  'Last Robot Match/Starting Voltage': ['12.70V'],
  'Last Robot Match/RMS Discharge Current': ['20.50A'],
  'Last Robot Match/Min Depth of Discharge': ['1.2Ah'],
  'Last Robot Match/Max Depth of Discharge': ['2.0Ah'],
  'Last Robot Match/Total Charge Time': ['23:59:59'],
  'Last Robot Match/Total Discharge Time': ['1:02:05'],
  'Last Robot Match/Active Time': ['2:30'],
  'Last Robot Match/Starting Depth of Discharge': ['1.0Ah', '1Wh'], // 28 * 128 / 3600 = 0.996
  'Last Robot Match/Ending Depth of Discharge': ['2.0Ah', '8Wh'],
};

const EXPECTED_META = {
  '#nickname': '<b>x</b>',
  '#serial': 'Ampora-00007',
  '#manufacturer': 'MightyMax',
  '#capacity': '0.0',
  '#rated-capacity': '18.2',
  '#age': '12.5',
  '#cycles': '17',
  '#cal-offset': '100',
  '#cal-gain': '2000',
};

let bus, monitor, sensor, program, standIn, browser, page;
const rawRecords = new Set(); // every answer of ampora_state.json the page received
const settingsPosts = []; // bodies of the page's posts to ampora.cgi
const pollUrls = []; // every request of ampora_state.json

function readCards() {
  const cards = {};
  for (const group of document.querySelectorAll('.param-group')) {
    const heading = group.querySelector('h2').textContent;
    for (const card of group.querySelectorAll('.data-card')) {
      const label = card.querySelector('.label').textContent;
      cards[`${heading}/${label}`] = [...card.querySelectorAll('.value')].map((v) => v.textContent.trim());
    }
  }
  return cards;
}

async function waitFor(condition, what) {
  for (let i = 0; i < 100; i++) {
    const result = condition();
    if (result) return result;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

function hex(frame) {
  return `${frame.id.toString(16)}:${frame.data.map((b) => b.toString(16).padStart(2, '0')).join(' ')}`;
}

// After `from`: the select frame naming the monitor, then the configuration frames, each given
// as [frame number, data bytes].
async function expectConfigFrames(from, ...frames) {
  const ids = frames.map(([n]) => (0x0a0b0000 | (n << 8) | DEVICE_NUMBER) >>> 0);
  const first = await waitFor(() => {
    const i = bus.sent.findIndex((f, k) => k >= from && f.id === ids[0]);
    return i >= 0 && bus.sent.length >= i + frames.length ? i + 1 : 0;
  }, `configuration frame ${ids[0].toString(16)}`) - 1;
  const expected = [{ id: SELECT_FRAME_ID, data: [0x0a, SERIAL, 0, 0, BATTERY_TYPE & 0xff, BATTERY_TYPE >> 8] }];
  frames.forEach(([, data], k) => expected.push({ id: ids[k], data }));
  assert.deepEqual(bus.sent.slice(first - 1, first + frames.length).map(hex), expected.map(hex));
}

async function submitSettings(trigger) {
  const from = bus.sent.length;
  const request = page.waitForRequest((r) => r.url().endsWith('/ampora.cgi') && r.method() === 'POST');
  await trigger();
  const posted = await request;
  assert.equal(posted.headers()['content-type'], 'application/x-www-form-urlencoded; charset=UTF-8');
  return { body: posted.postData(), from };
}

// The device page reloads itself every 2 s; a read that meets the reload is made again.
async function retryAcrossReload(read) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await read();
    } catch (error) {
      if (attempt === 3 || !/context was destroyed|navigat/i.test(String(error))) throw error;
      await page.waitForLoadState('load');
    }
  }
}

// The frame and the grid at the widths where the sheet changes them.
async function expectFrameLook(on) {
  const look = async (width) => {
    await on.setViewportSize({ width, height: 900 });
    return retryAcrossReload(() => on.evaluate(() => {
      const frame = getComputedStyle(document.querySelector('.document'));
      const grid = document.querySelector('.grid');
      return {
        page: getComputedStyle(document.body).backgroundColor,
        frame: [frame.boxShadow, frame.borderTopStyle, frame.borderTopLeftRadius, frame.marginTop].join(' | '),
        header: getComputedStyle(document.querySelector('.header')).backgroundColor,
        columns: grid ? getComputedStyle(grid).gridTemplateColumns.split(' ').length : 0,
      };
    }));
  };
  const wide = await look(1280);
  assert.equal(wide.page, 'rgb(248, 248, 248)');
  assert.equal(wide.frame, 'rgb(204, 204, 204) 0px 0px 15px 3px | solid | 20px | 20px');
  assert.equal(wide.header, 'rgb(40, 87, 128)');
  for (const width of [800, 600]) {
    const narrow = await look(width);
    assert.equal(narrow.page, 'rgb(255, 255, 255)', `page at ${width} px`);
    assert.equal(narrow.frame, 'none | none | 0px | 0px', `frame at ${width} px`);
  }
  const grid = await look(600);
  if (grid.columns) assert.equal(grid.columns, 2, 'two card columns at 600 px');
  await on.setViewportSize({ width: 1280, height: 900 });
}

async function screenshots(name) {
  fs.mkdirSync(SCREENSHOTS, { recursive: true });
  for (const width of [1280, 600]) {
    await page.setViewportSize({ width, height: 900 });
    await page.screenshot({ path: path.join(SCREENSHOTS, `${name}-${width}.png`), fullPage: true });
  }
  await page.setViewportSize({ width: 1280, height: 900 });
}

before(async () => {
  bus = new Bus();
  const busPort = await bus.listen();
  bus.onConnect = () => {
    monitor = monitor || new BatteryMonitorModel(bus, { serial: SERIAL, deviceNumber: DEVICE_NUMBER, firmware: 215, values: { ...BATTERY } });
    // A time-of-flight sensor behind the catalogue's 1.23, so the device page has an outdated row.
    sensor = sensor || new AnnouncingDevice(bus, { type: 0x110, serial: 0x1234, deviceNumber: 2, firmware: 100 });
  };
  program = await startProgram(busPort);
  const html = (await get('/ampora.html')).body.toString();
  const host = /var submissionHost = "([^"]+)";/.exec(html)[1];
  standIn = await startSubmissionStandIn(host);
  // The page's submission host is reached at the stand-in on the loopback interface.
  browser = await launchBrowser([`--host-resolver-rules=MAP ${host} 127.0.0.1:${standIn.port}`]);
  page = await browser.context.newPage();
  // A fault shows within seconds instead of the default half minute per step.
  page.setDefaultTimeout(5000);
  page.on('response', async (r) => {
    if (r.url().includes('/ampora_state.json') && r.ok()) rawRecords.add(await r.text().catch(() => ''));
  });
  page.on('request', (r) => {
    if (r.url().endsWith('/ampora.cgi')) settingsPosts.push(r.postData());
    if (r.url().includes('/ampora_state.json')) pollUrls.push(new URL(r.url()));
  });
});

after(async () => {
  if (browser) await browser.close();
  if (standIn) await standIn.close();
  if (monitor) monitor.stop();
  if (sensor) sensor.stop();
  if (program) assert.equal(await program.stop(), 0);
  if (bus) bus.close();
});

test('device page lists the monitor and Live Data leads to the dashboard', async () => {
  await page.goto(`${program.baseUrl}/`);
  const liveData = page.locator('input[type=submit][value="Live Data"]');
  for (let i = 0; i < 40 && (await liveData.count()) === 0; i++) await page.reload();
  assert.equal(await liveData.count(), 1);
  assert.match(await page.locator('body').textContent(), /Ampora/);
  for (let i = 0; i < 40 && (await page.locator('td.fw-old').count()) === 0; i++) await page.reload();
  assert.equal(await page.locator('td.fw-old').first().evaluate((td) => getComputedStyle(td).color), 'rgb(198, 53, 39)');
  await expectFrameLook(page);
  await screenshots('device-page');
  await Promise.all([page.waitForURL('**/ampora.html'), liveData.click()]);
});

test('dashboard shows placeholders before the first poll, then the decoded values', async () => {
  // The first poll runs a second after load; this reads the page as loaded.
  const initial = await page.evaluate(() => ({
    status: document.querySelector('#status').textContent,
    values: [...document.querySelectorAll('.meta-value span[id], #serial, .value > span')].map((e) => e.id + '=' + e.textContent),
  }));
  assert.equal(initial.status, 'Initializing...');
  for (const v of initial.values) assert.match(v, v.startsWith('manufacturer=') ? /=----$/ : /=---$/);

  await page.waitForFunction(() => document.querySelector('#serial').textContent === 'Ampora-00007');
  assert.match(await page.textContent('#status'), /^Last updated: \d{1,2}:\d{2}:\d{2}/);
  assert.deepEqual(await page.evaluate(readCards), EXPECTED_CARDS);
  for (const [selector, text] of Object.entries(EXPECTED_META)) {
    assert.equal(await page.textContent(selector), text, selector);
  }
  // Markup from the device stays text.
  assert.equal(await page.locator('#nickname b').count(), 0);
  await waitFor(() => pollUrls.length >= 2, 'two polls');
  // Caching is off: every poll asks for a fresh address.
  const stamps = pollUrls.map((u) => u.searchParams.get('_'));
  assert.ok(stamps.every((v) => v), 'each poll carries "_"');
  assert.equal(new Set(stamps).size, stamps.length);
  await expectFrameLook(page);
  await screenshots('dashboard');
});

test('value formats at their edges', async () => {
  const cases = [
    ['serial', 42, 'Ampora-00042'],
    ['serial', 123456, 'Ampora-123456'],
    ['duration', 59, '0:59'],
    ['duration', 3600, '1:00:00'],
    ['duration', 3725, '1:02:05'],
    ['2', 0, '0.00'],
    ['days', 86400 * 1.25, '1.3'],
  ];
  const shown = await page.evaluate((list) => list.map(([format, value]) => formatValue(format, value, {})), cases);
  assert.deepEqual(shown, cases.map((c) => c[2]));
});

test('header shows the logo and the icon decodes as 32 x 32 with transparency', async () => {
  const images = await page.evaluate(async () => {
    const logo = document.querySelector('.header img');
    const icon = new Image();
    icon.src = document.querySelector('link[rel="shortcut icon"]').href;
    await icon.decode();
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 32;
    const g = canvas.getContext('2d');
    g.drawImage(icon, 0, 0);
    const pixels = g.getImageData(0, 0, 32, 32).data;
    let opaqueBlue = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      if (pixels[i + 3] === 255 && pixels[i + 2] > pixels[i] + 40) opaqueBlue++;
    }
    return {
      logo: [logo.naturalWidth, logo.naturalHeight, logo.width, logo.height, getComputedStyle(logo).float],
      icon: [icon.naturalWidth, icon.naturalHeight, pixels[3], opaqueBlue],
    };
  });
  assert.deepEqual(images.logo, [975, 329, 225, 77, 'left']);
  assert.equal(images.icon[0], 32);
  assert.equal(images.icon[1], 32);
  assert.equal(images.icon[2], 0, 'corner pixel is transparent');
  assert.ok(images.icon[3] > 50, 'a blue mark is drawn');
});

test('More Settings reveals the three hidden items once', async () => {
  assert.equal(await page.locator('.more-settings:visible').count(), 0);
  await page.click('#more-settings-button');
  assert.equal(await page.locator('.more-settings:visible').count(), 3);
  assert.equal(await page.locator('#more-settings-button').isVisible(), false);
});

// A failed step can leave its modal dialog open over the page; the next step starts without it.
async function closeDialogs() {
  await page.evaluate(() => document.querySelectorAll('dialog[open]').forEach((d) => d.close()));
}

test('each settings dialog posts exactly its body and the monitor receives the frames', async (t) => {
  t.beforeEach(closeDialogs);
  await t.test('nickname, typed with a space, posted unencoded', async () => {
    await page.click('#edit-nickname');
    assert.equal(await page.inputValue('#nickname-input'), '<b>x</b>');
    await page.fill('#nickname-input', 'Bat A');
    const { body, from } = await submitSettings(() => page.click('#nickname-save'));
    assert.equal(body, 'action=setname&name=Bat A');
    // The name's terminating zero, then what the buffer held behind it ("b>" of the old name).
    await expectConfigFrames(from, [0x20, [0x42, 0x61, 0x74, 0x20, 0x41, 0, 0x62, 0x3e]], [0x21, [0, 0, 0]]);
  });

  await t.test('manufacturer, preselected with the record\'s code', async () => {
    await page.click('#edit-manufacturer');
    assert.equal(await page.inputValue('#manufacturer-select'), '3');
    assert.equal(await page.locator('#manufacturer-select option:checked').textContent(), 'Mighty Max');
    await page.selectOption('#manufacturer-select', '2');
    const { body, from } = await submitSettings(() => page.click('#manufacturer-save'));
    assert.equal(body, 'action=setmfg&mfg=2');
    await expectConfigFrames(from, [0x21, [0xff, 0xff, 0xff, 2]]);
  });

  await t.test('calibration, prefilled with the shown values', async () => {
    await page.click('#edit-calibration');
    assert.equal(await page.inputValue('#offset-input'), '100');
    assert.equal(await page.inputValue('#gain-input'), '2000');
    await page.fill('#offset-input', '12');
    await page.fill('#gain-input', '3400');
    const { body, from } = await submitSettings(() => page.click('#calibration-save'));
    assert.equal(body, 'action=setcalibration&currentoffset=12&currentgain=3400');
    await expectConfigFrames(from, [0x23, [12, 0, 0, 0, 0x48, 0x0d, 0, 0]]);
  });

  await t.test('age and capacity, prefilled, age sent in days', async () => {
    await page.click('#edit-age');
    assert.equal(await page.inputValue('#capacity-input'), '0.0');
    assert.equal(await page.inputValue('#age-input'), '12.5');
    assert.equal(await page.inputValue('#cycles-input'), '17');
    await page.fill('#capacity-input', '17.5');
    await page.fill('#age-input', '2');
    await page.fill('#cycles-input', '3');
    const { body, from } = await submitSettings(() => page.click('#age-save'));
    assert.equal(body, 'action=setage&capacity=17.5&age=2&numcycles=3');
    // 2 days = 172800 s, 17.5 Ah = 17500 mAh
    await expectConfigFrames(from, [0x22, [0x00, 0xa3, 0x02, 0x00, 0x5c, 0x44, 3, 0]]);
  });

  await t.test('display orientation buttons, two quick clicks give two posts', async () => {
    let { body, from } = await submitSettings(() => page.click('#display-inverted'));
    assert.equal(body, 'action=setdisp&inverted=1');
    await expectConfigFrames(from, [0x21, [0xff, 0xff, 0xff, 0xff, 0xff, 1]]);
    const before = settingsPosts.length;
    ({ from } = await submitSettings(() => page.dblclick('#display-normal')));
    await waitFor(() => settingsPosts.length === before + 2, 'two posts');
    assert.deepEqual(settingsPosts.slice(before), ['action=setdisp&inverted=0', 'action=setdisp&inverted=0']);
    await expectConfigFrames(from, [0x21, [0xff, 0xff, 0xff, 0xff, 0xff, 0]]);
  });

  await t.test('reset: confirm shown only for exactly CLEARDECK', async () => {
    await page.click('#reset-ampora');
    const confirm = page.locator('#reset-confirm');
    assert.equal(await confirm.isVisible(), false);
    await page.locator('#password-input').pressSequentially('CLEARDEC');
    assert.equal(await confirm.isVisible(), false);
    await page.locator('#password-input').press('K');
    assert.equal(await confirm.isVisible(), true);
    await page.locator('#password-input').press('X');
    assert.equal(await confirm.isVisible(), false);
    await page.click('#reset-dialog .dialog-cancel');

    await page.click('#reset-ampora');
    assert.equal(await page.inputValue('#password-input'), '');
    assert.equal(await confirm.isVisible(), false);
    await page.locator('#password-input').pressSequentially('CLEARDECK');
    const { body, from } = await submitSettings(() => confirm.click());
    assert.equal(body, 'action=resetampora&password=CLEARDECK');
    await expectConfigFrames(from, [0x21, [0xff, 0xff, 0xff, 0xff, 0x69]]);
  });

  await t.test('Cancel sends nothing', async () => {
    const before = settingsPosts.length;
    await page.click('#edit-nickname');
    await page.click('#nickname-dialog .dialog-cancel');
    await page.waitForTimeout(300);
    assert.equal(settingsPosts.length, before);
    assert.equal(await page.locator('#nickname-dialog').isVisible(), false);
  });
});

test('Save Local downloads the last raw record', async () => {
  await closeDialogs();
  await page.click('#post-data-button');
  const download = page.waitForEvent('download');
  await page.click('#save-local');
  const file = await download;
  assert.equal(file.suggestedFilename(), 'ampora-data-download.json');
  const saved = fs.readFileSync(await file.path(), 'utf8');
  assert.ok(rawRecords.has(saved), 'the file is one of the records the page received');
  assert.equal(JSON.parse(saved).ampora_data.ampora_serial, SERIAL);
});

test('Submit (Internet) posts the record to the submission host', async (t) => {
  t.beforeEach(closeDialogs);
  const today = await page.evaluate(() => {
    const d = new Date();
    return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  });

  await t.test('success', async () => {
    await page.click('#post-data-button');
    assert.equal(await page.inputValue('#email-input'), '');
    assert.equal(await page.inputValue('#team-input'), '1234');
    assert.equal(await page.inputValue('#match-input'), '42');
    assert.equal(await page.inputValue('#date-input'), today);
    assert.equal(await page.inputValue('#event-input'), 'Zentrik Regional');
    await page.fill('#email-input', 'fan@example.org');
    await page.click('#submit-internet');
    await page.waitForFunction(() => document.querySelector('#result-title').textContent !== '');
    assert.equal(await page.textContent('#result-title'), 'Success');
    assert.equal(await page.textContent('#result-text'), 'Ampora data was sucessfully uploaded to the cloud.');
    assert.equal(standIn.received.length, 1);
    const got = standIn.received[0];
    assert.equal(got.method, 'POST');
    assert.equal(got.path, '/frc/ampora_submit.php');
    assert.equal(got.contentType, 'application/x-www-form-urlencoded; charset=UTF-8');
    const prefix = 'XDEBUG_SESSION=vsc&amporadata=';
    const suffix = `&email=fan@example.org&teamnumber=1234&matchnumber=42&matchdate=${today}&eventcode=Zentrik Regional`;
    assert.ok(got.body.startsWith(prefix) && got.body.endsWith(suffix), got.body.slice(0, 60) + '...' + got.body.slice(-120));
    assert.ok(rawRecords.has(got.body.slice(prefix.length, got.body.length - suffix.length)), 'the record goes unencoded');
    await page.click('#result-dialog .dialog-cancel');
  });

  await t.test('unreachable host shows the error dialog', async () => {
    await standIn.close();
    await page.evaluate(() => { document.querySelector('#result-title').textContent = ''; });
    await page.click('#post-data-button');
    await page.click('#submit-internet');
    await page.waitForFunction(() => document.querySelector('#result-title').textContent !== '');
    assert.equal(await page.textContent('#result-title'), 'Error Sending Data');
    const texts = await page.locator('#result-text p').allTextContents();
    assert.equal(texts[0], 'Unable to send Ampora statistics to Zentrik servers.');
    assert.match(texts[1], /^Error: \S/);
    await page.click('#result-dialog .dialog-cancel');
  });
});

test('a failed poll keeps the values and the next good poll restores updating', async () => {
  await page.route('**/ampora_state.json*', (route) => route.abort());
  await page.waitForFunction(() => document.querySelector('#status').textContent === 'Error: Could not reach server.');
  assert.equal(await page.textContent('#serial'), 'Ampora-00007');
  assert.deepEqual(await page.evaluate(readCards), EXPECTED_CARDS);
  await page.unroute('**/ampora_state.json*');
  await page.waitForFunction(() => document.querySelector('#status').textContent.startsWith('Last updated: '));
});

test('a manufacturer code outside 0 to 5 preselects no option', async () => {
  monitor.values.batt_mfg_id = 9;
  await page.waitForFunction(() => document.querySelector('#manufacturer').textContent === 'Unknown');
  await page.click('#edit-manufacturer');
  assert.equal(await page.evaluate(() => document.querySelector('#manufacturer-select').selectedIndex), -1);
  await page.click('#manufacturer-dialog .dialog-cancel');
});

test('before any record: calibration prefilled with 0 and 0, Save Local saves an empty file', async () => {
  const fresh = await browser.context.newPage();
  await fresh.route('**/ampora_state.json*', (route) => route.abort());
  await fresh.goto(`${program.baseUrl}/ampora.html`);
  await fresh.click('#more-settings-button');
  await fresh.click('#edit-calibration');
  assert.equal(await fresh.inputValue('#offset-input'), '0');
  assert.equal(await fresh.inputValue('#gain-input'), '0');
  await fresh.click('#calibration-dialog .dialog-cancel');
  await fresh.waitForFunction(() => document.querySelector('#status').textContent === 'Error: Could not reach server.');
  assert.equal(await fresh.textContent('#serial'), '---');
  await fresh.click('#post-data-button');
  const download = fresh.waitForEvent('download');
  await fresh.click('#save-local');
  assert.equal(fs.readFileSync(await (await download).path(), 'utf8'), '');
  await fresh.close();
});
