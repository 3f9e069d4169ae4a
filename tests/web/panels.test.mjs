// The web panels of corvalin-sim and corvalin-poll in a real browser: Debian's
// chromium, headless, driven by playwright-core. Both programs run on
// loopback ports they pick themselves; every wait is bounded.
//
// Environment: CORVALIN_BIN (the built programs), CORVALIN_SOURCE (the
// repository), CORVALIN_SCREENSHOT_DIR (where the two screenshots go;
// default: the build's web-screenshots folder).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const bin = process.env.CORVALIN_BIN;
const source = process.env.CORVALIN_SOURCE;
const shots = process.env.CORVALIN_SCREENSHOT_DIR || path.join(bin, '..', 'web-screenshots');
const varsFile = path.join(source, 'examples', 'demo-vars.json');
const WAIT = 30000;   // per step; a loaded two-core machine is slow to start a browser

const children = [];
let browser;
let sim;    // {url, token, pty}
let poll;   // {url, token}

// Starts a program and resolves once its stderr and stdout have shown what
// `ready` looks for; the child is stopped in after().
function start(program, args, ready) {
  return new Promise((resolve, reject) => {
    const child = spawn(path.join(bin, program), args, { stdio: ['ignore', 'pipe', 'pipe'] });
    children.push(child);
    let out = '';
    const timer = setTimeout(() => reject(new Error(`${program} not ready:\n${out}`)), WAIT);
    const look = (chunk) => {
      out += chunk;
      const found = ready(out);
      if (found) {
        clearTimeout(timer);
        resolve(found);
      }
    };
    child.stdout.on('data', look);
    child.stderr.on('data', look);
    child.on('exit', (code) => reject(new Error(`${program} exited (${code}):\n${out}`)));
  });
}

function panelAddress(text, program) {
  const m = text.match(new RegExp(`${program}: web panel on (http://[^/]+/)(#token=([0-9a-f]+))?`));
  return m ? { url: m[1], token: m[3] || '' } : null;
}

async function api(base, route, body, headers = {}) {
  const res = await fetch(base + route, body === undefined ? { headers } : {
    method: 'POST',
    headers: Object.assign({ 'Content-Type': 'application/json' }, headers),
    body: JSON.stringify(body),
  });
  return { status: res.status, body: await res.json() };
}

function chromiumPath() {
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

async function rowValue(page, name) {
  return page.locator(`#rows tr[data-name="${name}"] td.value`).textContent();
}

// A request's result shown in its row; on a timeout the error also says
// what the row showed and what the poll tool's event log holds.
async function waitForResult(page, name, pattern) {
  try {
    await page.waitForFunction(([n, p]) => new RegExp(p).test(
      document.querySelector(`#rows tr[data-name="${n}"] td.result`).textContent), [name, pattern.source], { timeout: WAIT });
  } catch (e) {
    const shown = await rowResult(page, name).catch((x) => String(x));
    const log = await api(poll.url, 'api/events').then((r) => r.body.events.slice(-40), (x) => String(x));
    e.message += `\nthe row's result: ${shown}\nthe poll tool's last events:\n${JSON.stringify(log, null, 1)}`;
    throw e;
  }
}

async function rowResult(page, name) {
  return page.locator(`#rows tr[data-name="${name}"] td.result`).textContent();
}

async function waitForValue(page, name, expected) {
  await page.waitForFunction(
    ([n, v]) => document.querySelector(`#rows tr[data-name="${n}"] td.value`)?.textContent === v,
    [name, expected], { timeout: WAIT });
}

before(async () => {
  fs.mkdirSync(shots, { recursive: true });
  sim = await start('corvalin-sim', ['--http', '0', '--seed', '1'], (out) => {
    const panel = panelAddress(out, 'corvalin-sim');
    const pty = out.match(/serving on (\S+)/);
    return panel && pty ? Object.assign(panel, { pty: pty[1] }) : null;
  });
  // Known words before the poll tool starts: speed (D0110), total (D0120, 32-bit).
  const h = { 'X-Corvalin-Token': sim.token };
  for (const [address, value] of [['0110', 1234], ['0120', 0x1170], ['0121', 1]])
    assert.equal((await api(sim.url, 'api/word', { station: 1, area: 'D', address, value }, h)).status, 200);

  poll = await start('corvalin-poll', ['--port', sim.pty, '--vars', varsFile, '--plain', '--interval', '1000',
    '--http', '0', '--http-writes'], (out) => panelAddress(out, 'corvalin-poll'));
  assert.ok(poll.token, 'the poll tool prints a token with --http-writes');

  const isRoot = process.getuid && process.getuid() === 0;
  browser = await chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    // Only root needs the sandbox off; a user's browser keeps it.
    chromiumSandbox: !isRoot,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    timeout: 2 * WAIT,
  });
});

after(async () => {
  if (browser) await browser.close();
  await Promise.all(children.map((c) => new Promise((resolve) => {
    if (c.exitCode !== null || c.signalCode !== null) return resolve();
    const kill = setTimeout(() => c.kill('SIGKILL'), 5000);
    c.on('exit', () => { clearTimeout(kill); resolve(); });
    c.kill('SIGTERM');
  })));
});

test('the poll panel shows the simulator\'s values, draws the trend, writes and reads', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
  await page.goto(poll.url + '#token=' + poll.token);
  await waitForValue(page, 'speed', '1234');
  await waitForValue(page, 'total', '70000');
  assert.match(await page.locator('#conn').textContent(), /live/);

  // The trend: tick two variables and look for the first series' colour on the canvas.
  await page.locator('#rows tr[data-name="wave"] input.pick').check();
  await page.locator('#rows tr[data-name="counter"] input.pick').check();
  await page.waitForFunction(() => {
    const canvas = document.querySelector('#chart canvas');
    if (!canvas) return false;
    const d = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let hits = 0;
    for (let i = 0; i < d.length; i += 4)
      if (Math.abs(d[i] - 28) < 24 && Math.abs(d[i + 1] - 126) < 24 && Math.abs(d[i + 2] - 214) < 24) ++hits;
    return hits > 30;
  }, null, { timeout: WAIT, polling: 250 });

  // A write from the form reaches the device and reads back.
  const row = page.locator('#rows tr[data-name="setpoint"]');
  await row.locator('input.write-value').fill('12.5');
  await row.locator('button.write').click();
  await waitForResult(page, 'setpoint', /written 12\.5/);
  const words = await api(sim.url, 'api/words?station=1&area=D&start=0300&count=2');
  assert.deepEqual(words.body.words, [['0300', 5], ['0301', 12]]);
  await waitForValue(page, 'setpoint', '12.5');

  // A one-shot read finishes.
  const recipe = page.locator('#rows tr[data-name="recipe"]');
  await recipe.locator('button.read').click();
  await waitForResult(page, 'recipe', /^read /);
  const events = await api(poll.url, 'api/events');
  assert.ok(events.body.events.some((e) => e.event === 'once_result' && e.var === 'recipe' && e.ok));
  await page.close();
});

test('a write whose answer reaches the page after its result still shows the result', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
  // Hold the answer to the write back until the page has been told the write's
  // result, as a busy machine may deliver them.
  let heldBack = false;
  await page.route('**/api/write', async (route) => {
    const response = await route.fetch();
    const { ticket } = await response.json();
    let result;
    for (const end = Date.now() + WAIT; !result && Date.now() < end; await new Promise((r) => setTimeout(r, 100)))
      result = (await api(poll.url, 'api/events')).body.events.find((e) => e.ticket === ticket && e.event === 'write_result');
    if (result)
      heldBack = await page.waitForFunction((t) => [...document.querySelectorAll('#events li')]
        .some((li) => li.textContent === t), result.text, { timeout: WAIT }).then(() => true, () => false);
    await route.fulfill({ response });
  });
  await page.goto(poll.url + '#token=' + poll.token);
  await page.waitForFunction(() => window.__panel?.snapshot, null, { timeout: WAIT });
  const row = page.locator('#rows tr[data-name="setpoint"]');
  await row.locator('input.write-value').fill('7.5');
  await row.locator('button.write').click();
  await waitForResult(page, 'setpoint', /written 7\.5/);
  assert.ok(heldBack, 'the page had the result before the answer');
  await page.close();
});

// A loopback proxy in front of the poll panel whose push streams can be cut
// and held back, as a flaky network or a proxy's restart would: the page then
// gets a fresh snapshot when it is let through again. It may be pointed at
// another poll tool meanwhile, as if the one behind it had been started again.
async function streamProxy(target) {
  let to = new URL(target);
  const streams = new Set();
  let held = null;   // streams waiting while the proxy is "down"
  const forward = (req, res) => {
    const headers = Object.assign({}, req.headers, { host: to.host });
    if (headers.origin) headers.origin = to.origin;
    const up = http.request({ host: to.hostname, port: to.port, path: req.url, method: req.method, headers }, (ur) => {
      res.writeHead(ur.statusCode, ur.headers);
      ur.pipe(res);
    });
    up.on('error', () => res.destroy());
    req.pipe(up);
    if (req.url.startsWith('/api/stream')) {
      const s = { up, res };
      streams.add(s);
      res.on('close', () => { streams.delete(s); up.destroy(); });
    }
  };
  const server = http.createServer((req, res) => {
    if (held && req.url.startsWith('/api/stream')) held.push([req, res]);
    else forward(req, res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    down() {
      held = [];
      for (const s of streams) s.res.destroy();
    },
    up(target) {
      if (target) to = new URL(target);
      const waiting = held || [];
      held = null;
      for (const [req, res] of waiting) forward(req, res);
    },
    close: () => new Promise((resolve) => {
      for (const s of streams) s.res.destroy();
      for (const [, res] of held || []) res.destroy();
      server.close(resolve);
    }),
  };
}

async function eventAfter(seq, match) {
  for (const end = Date.now() + WAIT; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
    const found = (await api(poll.url, 'api/events')).body.events.find((e) => e.seq > seq && match(e));
    if (found) return found;
  }
  throw new Error('no such event in the poll tool\'s log');
}

// A fresh snapshot keeps a result already shown, one that came before the
// answer to its POST, and one that came while the page's stream was down.
test('a snapshot keeps the results shown and those still to come', async () => {
  const proxy = await streamProxy(poll.url);
  const page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
  try {
    const conn = page.locator('#conn');
    // The one-shot read of speed: the answer to its POST waits until after the snapshot.
    let release;
    const released = new Promise((r) => { release = r; });
    await page.route('**/api/read', async (route) => {
      if (JSON.parse(route.request().postData()).var !== 'speed') return route.continue();
      const response = await route.fetch();
      await released;
      await route.fulfill({ response });
    });
    await page.goto(proxy.url + '#token=' + poll.token);
    await page.waitForFunction(() => window.__panel?.snapshot, null, { timeout: WAIT });

    await page.locator('#rows tr[data-name="recipe"] button.read').click();
    await waitForResult(page, 'recipe', /^read /);
    const recipe = await rowResult(page, 'recipe');

    let seq = Math.max(0, ...(await api(poll.url, 'api/events')).body.events.map((e) => e.seq));
    await page.locator('#rows tr[data-name="speed"] button.read').click();
    const speed = await eventAfter(seq, (e) => e.event === 'once_result' && e.var === 'speed');
    await page.waitForFunction((t) => [...document.querySelectorAll('#events li')].some((li) => li.textContent === t),
      speed.text, { timeout: WAIT });

    proxy.down();
    await conn.filter({ hasText: 'not answering' }).waitFor({ timeout: WAIT });
    seq = speed.seq;
    const setpoint = page.locator('#rows tr[data-name="setpoint"]');
    await setpoint.locator('input.write-value').fill('8.5');
    await setpoint.locator('button.write').click();
    await setpoint.locator('td.result').filter({ hasText: 'waiting' }).waitFor({ timeout: WAIT });
    await eventAfter(seq, (e) => e.event === 'write_result' && e.var === 'setpoint');
    proxy.up();
    await conn.filter({ hasText: 'live' }).waitFor({ timeout: WAIT });
    release();

    assert.equal(await rowResult(page, 'recipe'), recipe);
    await waitForResult(page, 'setpoint', /written 8\.5/);
    await waitForResult(page, 'speed', /^read /);
  } finally {
    await page.close();
    await proxy.close();
  }
});

// The same address, another start of the poll tool: its tickets and events
// are numbered afresh, and a request of the earlier start gets no result.
test('a page that reconnects to a poll tool started again follows the new start', async () => {
  const proxy = await streamProxy(poll.url);
  const page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
  let again;
  try {
    const conn = page.locator('#conn');
    await page.goto(proxy.url);
    await page.waitForFunction(() => window.__panel?.snapshot, null, { timeout: WAIT });
    const first = await page.evaluate(() => window.__panel.run);
    const recipe = page.locator('#rows tr[data-name="recipe"]');
    await recipe.locator('button.read').click();
    await waitForResult(page, 'recipe', /^read /);

    // A read answered while the stream is down, then the tool is another one.
    proxy.down();
    await conn.filter({ hasText: 'not answering' }).waitFor({ timeout: WAIT });
    await page.locator('#rows tr[data-name="speed"] button.read').click();
    await page.locator('#rows tr[data-name="speed"] td.result').filter({ hasText: 'waiting' }).waitFor({ timeout: WAIT });
    again = await start('corvalin-poll', ['--vars', varsFile, '--plain', '--interval', '1000', '--http', '0'],
      (out) => panelAddress(out, 'corvalin-poll'));
    proxy.up(again.url);
    await page.waitForFunction((run) => window.__panel.run !== run, first, { timeout: WAIT });
    await waitForResult(page, 'speed', /poll tool was started again/);

    await recipe.locator('button.read').click();
    await waitForResult(page, 'recipe', /^read /);
  } finally {
    await page.close();
    await proxy.close();
    const child = children[children.length - 1];
    if (again && child.exitCode === null) {
      const gone = new Promise((resolve) => child.on('exit', resolve));
      child.kill('SIGTERM');
      await gone;
    }
  }
});

// A poll tool of the test's own, with its own simulator; stop() ends it.
async function ownPoll(extra = []) {
  const panel = await start('corvalin-poll', ['--vars', varsFile, '--plain', '--interval', '1000', '--http', '0', ...extra],
    (out) => panelAddress(out, 'corvalin-poll'));
  const child = children[children.length - 1];
  panel.child = child;
  panel.stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const gone = new Promise((resolve) => child.on('exit', resolve));
    child.kill('SIGCONT');
    child.kill('SIGTERM');
    await gone;
  };
  return panel;
}

// As many push streams as a panel serves, held open as pages would.
async function openStreams(url, n) {
  const streams = [];
  for (let k = 0; k < n; ++k) {
    streams.push(await new Promise((resolve, reject) => {
      const req = http.get(url + 'api/stream', (res) => {
        assert.equal(res.statusCode, 200);
        res.resume();
        resolve(req);
      });
      req.on('error', reject);
    }));
  }
  return streams;
}

// More pages than the tool serves: the one refused says so, and goes live
// once another closes (the browser itself gives up on a refused stream).
test('a page refused for too many open pages says so and goes live when one closes', async () => {
  const own = await ownPoll();
  const streams = [];
  const page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
  try {
    streams.push(...await openStreams(own.url, 8));
    await page.goto(own.url);
    const conn = page.locator('#conn');
    await conn.filter({ hasText: 'too many live pages open' }).waitFor({ timeout: WAIT });
    streams.pop().destroy();
    await conn.filter({ hasText: /^live$/ }).waitFor({ timeout: WAIT });
    await page.waitForFunction(() => window.__panel?.snapshot, null, { timeout: WAIT });
  } finally {
    await page.close();
    for (const req of streams) req.destroy();
    await own.stop();
  }
});

// A tool that stops sending (suspended here; hung, or a connection that died
// without a word) leaves the stream open: the page must not go on saying
// live, nor show the last rate as the present one.
test('a page whose poll tool falls silent says so, and goes live when it answers again', async () => {
  const own = await ownPoll();
  const page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
  try {
    await page.goto(own.url);
    const conn = page.locator('#conn');
    await conn.filter({ hasText: /^live$/ }).waitFor({ timeout: WAIT });
    own.child.kill('SIGSTOP');
    await conn.filter({ hasText: 'not answering' }).waitFor({ timeout: WAIT });
    assert.equal(await page.locator('#rate').textContent(), '-');
    own.child.kill('SIGCONT');
    await conn.filter({ hasText: /^live$/ }).waitFor({ timeout: WAIT });
  } finally {
    await page.close();
    await own.stop();
  }
});

// A device that never answers: its rows have no value to show, and are red
// (their reads fail), not grey as if they had not been tried yet.
test('a variable whose reads have always failed shows as failing', async () => {
  const own = await ownPoll(['--sim-args', '--drop 1']);
  const page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
  try {
    await page.goto(own.url);
    const speed = page.locator('#rows tr[data-name="speed"]');
    await speed.locator('td.code').filter({ hasText: 'no reply' }).waitFor({ timeout: WAIT });
    await page.waitForTimeout(700); // the rows are marked twice a second
    assert.equal(await speed.getAttribute('class'), 'failing');
    assert.equal(await speed.locator('td.value').textContent(), '-');
  } finally {
    await page.close();
    await own.stop();
  }
});

// A simulator of its own goes away under a run that polls on (--reopen); a
// write from the page waits meanwhile. When the run ends the page still gets
// the end: the summary, the last counts, and that the write was never sent.
// The run names the line by a link that goes with the simulator: by its
// pseudo-terminal's own name it would find the line back once another
// program (another test's simulator) is given the same number.
test('a page open when the run ends shows its summary and its last counts; a write while the line is lost fails unsent', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvalin-web-'));
  const own = path.join(dir, 'line');
  await start('corvalin-sim', ['--link', own], (out) => /serving on /.test(out));
  const simChild = children[children.length - 1];
  const run = await start('corvalin-poll', ['--port', own, '--vars', varsFile, '--plain', '--reopen', '--duration', '8',
    '--http', '0', '--http-writes'], (out) => panelAddress(out, 'corvalin-poll'));
  const runChild = children[children.length - 1];
  let output = '';
  runChild.stdout.on('data', (c) => { output += c; });
  let errors = '';
  runChild.stderr.on('data', (c) => { errors += c; });
  runChild.on('exit', (code, signal) => { errors += `[exit ${code}${signal ? ' ' + signal : ''}]`; });
  const ended = new Promise((resolve) => runChild.on('exit', resolve));
  const page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
  try {
    await page.goto(run.url + '#token=' + run.token);
    await page.locator('#line').filter({ hasText: 'line up' }).waitFor({ timeout: WAIT });
    // Polling, not only started: the page says "line up" from its first
    // snapshot on, before the tool has opened its port, and a line taken
    // away before that is a port that cannot be opened (exit 4), not one lost.
    await page.waitForFunction(() => Number(document.getElementById('exchanges').textContent) > 0, null,
      { timeout: WAIT });
    simChild.kill('SIGKILL');
    // A killed simulator leaves its link, to a pseudo-terminal number that the
    // next program to open one (another test's simulator) may be given: gone,
    // the run cannot find its line back there before the page has seen it lost.
    fs.rmSync(dir, { recursive: true, force: true });
    try {
      await page.locator('#line').filter({ hasText: 'line lost' }).waitFor({ timeout: WAIT });
    } catch (e) {
      // What the tool itself saw tells a page that missed the loss from a tool that did.
      const conn = await page.locator('#conn').textContent();
      throw new Error(`${e.message}\npage: ${conn}\nthe poll tool's last output:\n${output.slice(-1500)}\n` +
        `its errors:\n${errors.slice(-1500)}`);
    }
    const setpoint = page.locator('#rows tr[data-name="setpoint"]');
    await setpoint.locator('input.write-value').fill('6.5');
    await setpoint.locator('button.write').click();
    // At once, not held for the line's return (or the run's end).
    await setpoint.locator('td.result').filter({ hasText: 'not sent: the serial port is away' }).waitFor({ timeout: WAIT });
    await ended;
    // The end of the run, not a tool that stopped answering.
    await page.locator('#conn').filter({ hasText: 'run ended' }).waitFor({ timeout: WAIT });
    await page.locator('body.offline').waitFor({ timeout: WAIT });

    const summary = output.match(/^summary: .*? (\d+) exchanges, \d+ successes, (\d+) failures, (\d+) retries/m);
    assert.ok(summary, output.slice(-500));
    const log = await page.locator('#events').textContent();
    assert.ok(log.includes(summary[0]), `the page's log lacks the summary:\n${log.slice(0, 800)}`);
    // The closing statistics as the table they are, a line a variable.
    const shown = await page.locator('#events li', { hasText: summary[0] }).innerText();
    assert.match(shown, /\n {2}NAME +READS/, shown);
    const figures = await Promise.all(['exchanges', 'failures', 'retries'].map((id) => page.locator('#' + id).textContent()));
    assert.deepEqual(figures, [summary[1], summary[2], summary[3]]);
    assert.match(await rowResult(page, 'setpoint'), /failed: not sent: the serial port is away/, log);
  } finally {
    await page.close();
  }
});

// The simulator's page follows its stream as the poll tool's does: refused
// (more pages open than it serves) or left without a word (suspended), it
// says so and goes live again.
test('the simulator\'s page refused or left without a word says so and goes live again', async () => {
  const own = await start('corvalin-sim', ['--http', '0'], (out) => panelAddress(out, 'corvalin-sim'));
  const child = children[children.length - 1];
  const streams = await openStreams(own.url, 8);
  const page = await browser.newPage();
  try {
    await page.goto(own.url + '#token=' + own.token);
    const conn = page.locator('#conn');
    await conn.filter({ hasText: 'too many live pages open' }).waitFor({ timeout: WAIT });
    streams.pop().destroy();
    await conn.filter({ hasText: /^live$/ }).waitFor({ timeout: WAIT });
    child.kill('SIGSTOP');
    await conn.filter({ hasText: 'not answering' }).waitFor({ timeout: WAIT });
    child.kill('SIGCONT');
    await conn.filter({ hasText: /^live$/ }).waitFor({ timeout: WAIT });
  } finally {
    await page.close();
    for (const req of streams) req.destroy();
    const gone = new Promise((resolve) => child.on('exit', resolve));
    child.kill('SIGCONT');
    child.kill('SIGTERM');
    await gone;
  }
});

// The page applies every rate it shows: one the command line set finer than
// the fields' arrows go (a drop of 0.5 %), or a delay over a minute, must
// not keep the browser from sending the form.
test('the simulator\'s page applies rates the command line set, however fine', async () => {
  const own = await start('corvalin-sim', ['--http', '0', '--no-life', '--drop', '0.005', '--delay', '0.001:90000'],
    (out) => panelAddress(out, 'corvalin-sim'));
  const child = children[children.length - 1];
  const page = await browser.newPage();
  try {
    await page.goto(own.url + '#token=' + own.token);
    await page.waitForFunction(() => document.querySelector('#faultForm [name=drop]').value === '0.005',
      null, { timeout: WAIT });
    await page.locator('#faultForm input[name=corrupt]').fill('0.1');
    await page.locator('#faultForm button[type=submit]').click();
    await page.locator('#faultResult').filter({ hasText: 'applied' }).waitFor({ timeout: 10000 });
    const rates = (await api(own.url, 'api/state')).body.rates;
    assert.deepEqual(rates, { drop: 0.005, corrupt: 0.1, truncate: 0, delay: 0.001, delay_ms: 90000 });
  } finally {
    await page.close();
    const gone = new Promise((resolve) => child.on('exit', resolve));
    child.kill('SIGTERM');
    await gone;
  }
});

test('a word changed in the simulator\'s page shows in the poll panel, and its faults show as retries', async () => {
  const pollPage = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
  await pollPage.goto(poll.url + '#token=' + poll.token);
  await waitForValue(pollPage, 'speed', '1234');

  const simPage = await browser.newPage({ viewport: { width: 1100, height: 900 } });
  await simPage.goto(sim.url + '#token=' + sim.token);
  const view = simPage.locator('#viewForm');
  await view.locator('input[name=start]').fill('0110');
  await view.locator('input[name=count]').fill('20');
  await view.locator('button[type=submit]').click();
  const word = simPage.locator('#words tr[data-address="0110"]');
  await word.locator('td.value').filter({ hasText: '1234' }).waitFor({ timeout: WAIT });
  await word.locator('input.set-value').fill('4321');
  await word.locator('button.set').click();
  await waitForValue(pollPage, 'speed', '4321');

  // Make the line misbehave from the simulator's page; the poll panel counts retries.
  const before = Number(await pollPage.locator('#retries').textContent());
  await simPage.locator('#faultForm input[name=drop]').fill('0.3');
  await simPage.locator('#faultForm button[type=submit]').click();
  await pollPage.waitForFunction((n) => Number(document.getElementById('retries').textContent) > n + 5,
    before, { timeout: WAIT });
  await simPage.locator('#clearFaults').click();
  await simPage.locator('#faultResult').filter({ hasText: 'applied' }).waitFor({ timeout: WAIT });
  // Rates set elsewhere (another page, a script) show in the form.
  const h = { 'X-Corvalin-Token': sim.token };
  for (const delay of [0.05, 0]) {
    assert.equal((await api(sim.url, 'api/faults', { delay }, h)).status, 200);
    await simPage.waitForFunction((d) => Number(document.querySelector('#faultForm [name=delay]').value) === d,
      delay, { timeout: WAIT });
  }

  // Both pages as a person sees them.
  await simPage.locator('#viewForm input[name=start]').fill('0100');
  await simPage.locator('#viewForm button[type=submit]').click();
  await simPage.locator('#words tr[data-address="0110"] td.value').filter({ hasText: '4321' }).waitFor({ timeout: WAIT });
  await simPage.screenshot({ path: path.join(shots, 'web-panel-sim.png'), fullPage: true });
  await pollPage.locator('#rows tr[data-name="wave"] input.pick').check();
  await pollPage.locator('#window').selectOption('60');
  await pollPage.waitForTimeout(4000);
  await pollPage.screenshot({ path: path.join(shots, 'web-panel-poll.png'), fullPage: true });
  await simPage.close();
  await pollPage.close();
});

test('a cross-origin write, a write without the token and a foreign Host are refused', async () => {
  const before = await api(sim.url, 'api/words?station=1&area=D&start=0110&count=1');

  // From another origin (the simulator's page): with the token, as JSON, and as a simple request.
  const simPage = await browser.newPage();
  await simPage.goto(sim.url + '#token=' + sim.token);
  const crossSite = await simPage.evaluate(async ([target, token]) => {
    const results = [];
    try {
      const r = await fetch(target + 'api/write', { method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Corvalin-Token': token },
        body: JSON.stringify({ var: 'speed', value: '999' }) });
      results.push(r.status);
    } catch (e) { results.push('blocked'); }
    try {
      const r = await fetch(target + 'api/write', { method: 'POST', mode: 'no-cors',
        headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify({ var: 'speed', value: '998' }) });
      results.push(r.type);
    } catch (e) { results.push('blocked'); }
    return results;
  }, [poll.url, poll.token]);
  assert.equal(crossSite[0], 'blocked');
  await simPage.close();

  // The panel's own page without the token: its form says why.
  const page = await browser.newPage();
  await page.goto(poll.url);
  const row = page.locator('#rows tr[data-name="speed"]');
  await row.locator('input.write-value').fill('997');
  await row.locator('button.write').click();
  await row.locator('td.result').filter({ hasText: 'missing or wrong token' }).waitFor({ timeout: WAIT });
  await page.close();

  // The same origin's request with a wrong token, and one naming another host (DNS rebinding).
  assert.equal((await api(poll.url, 'api/write', { var: 'speed', value: '996' }, { 'X-Corvalin-Token': '0'.repeat(32) })).status, 403);
  const port = new URL(poll.url).port;
  const rebound = await new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: '/api/variables', headers: { Host: `attacker.example:${port}` } },
      (res) => { res.resume(); resolve(res.statusCode); });
    req.on('error', reject);
    req.end();
  });
  assert.equal(rebound, 421);

  // None of them reached the device or the driver.
  await new Promise((r) => setTimeout(r, 1000));
  const after = await api(sim.url, 'api/words?station=1&area=D&start=0110&count=1');
  assert.deepEqual(after.body.words, before.body.words);
  const events = await api(poll.url, 'api/events');
  assert.ok(!events.body.events.some((e) => e.event === 'write_queued' && e.var === 'speed'));
});
