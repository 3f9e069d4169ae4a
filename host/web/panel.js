// corvalin-poll's live panel: one snapshot, then updates pushed by the
// server (server-sent events); nothing here polls the server.
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);
  const token = new URLSearchParams(location.hash.slice(1)).get('token') || '';
  const POINTS_MAX = 4000;        // per variable on the page
  const EVENTS_SHOWN = 300;
  const COLORS = ['#1c7ed6', '#e8590c', '#2f9e44', '#ae3ec9', '#f08c00', '#0ca678', '#d6336c', '#5c7cfa'];

  const st = {
    vars: [],            // definitions by index
    data: [],            // latest row by index
    cells: [],           // table cells by index
    byName: new Map(),   // name -> table cells
    run: null,           // which start of the poll tool the page follows
    epochZero: 0,        // Date.now() at the server's t_ms 0
    staleAfter: 5000,
    writes: false,
    lastSeq: 0,
    selected: [],        // indexes on the trend, in the order ticked
    points: new Map(),   // index -> {t: [], v: []}
    // Tickets are numbered afresh by each start of the poll tool, so they are
    // kept as "run/ticket".
    tickets: new Map(),  // run/ticket -> variable name
    // The latest event of a ticket the page has not yet been given: the push
    // stream may bring a request's result before the answer to its POST.
    early: new Map(),    // run/ticket -> event
    follow: true,
    ended: false,        // the run's summary came: the stream's end is the run's
  };

  const serverNow = () => Date.now() - st.epochZero;

  function text(el, s) {
    if (el.textContent !== s) el.textContent = s;
  }

  function ageText(ms) {
    if (ms < 0 || ms == null) return 'never';
    if (ms < 1000) return ms + ' ms';
    if (ms < 60000) return (ms / 1000).toFixed(1) + ' s';
    return Math.floor(ms / 60000) + ' min';
  }

  function cell(tr, cls) {
    const td = document.createElement('td');
    if (cls) td.className = cls;
    tr.appendChild(td);
    return td;
  }

  // --- table -------------------------------------------------------------

  // A rebuilt table (each snapshot) takes over the old rows' result cells and
  // typed values: a request's result shown, or still to come, stays.
  function buildTable(vars) {
    const body = $('rows');
    const old = st.byName;
    body.textContent = '';
    st.cells = [];
    st.byName = new Map();
    for (const v of vars) {
      const tr = document.createElement('tr');
      tr.dataset.name = v.name;
      const pick = document.createElement('input');
      pick.type = 'checkbox';
      pick.className = 'pick';
      pick.checked = st.selected.includes(v.i);
      pick.addEventListener('change', () => toggleTrend(v.i, pick.checked));
      cell(tr).appendChild(pick);
      text(cell(tr, 'name'), v.name);
      text(cell(tr), v.type);
      text(cell(tr, 'num'), String(v.station));
      text(cell(tr), v.address);
      const was = old.get(v.name);
      const c = {
        tr,
        value: cell(tr, 'value num'),
        code: cell(tr, 'code'),
        age: cell(tr, 'age num'),
        reads: cell(tr, 'reads num'),
        failures: cell(tr, 'failures num'),
        actions: cell(tr, 'actions'),
        result: was ? tr.appendChild(was.result) : cell(tr, 'result'),
      };
      if (st.writes && v.writable) {
        const input = document.createElement('input');
        input.className = 'write-value';
        input.placeholder = v.type === 'bit' ? '0 or 1' : 'value';
        const go = document.createElement('button');
        go.type = 'button';
        go.className = 'write';
        go.textContent = 'Write';
        const send = () => submit('/api/write', { var: v.name, value: input.value }, v.i);
        go.addEventListener('click', send);
        input.addEventListener('keydown', (e) => { if (e.key === 'Enter') send(); });
        const typed = was && was.actions.querySelector('input.write-value');
        if (typed) input.value = typed.value;
        c.actions.append(input, go);
      }
      const read = document.createElement('button');
      read.type = 'button';
      read.className = 'read';
      read.textContent = 'Read';
      read.title = 'one-shot read';
      read.addEventListener('click', () => submit('/api/read', { var: v.name }, v.i));
      c.actions.append(read);
      st.cells[v.i] = c;
      st.byName.set(v.name, c);
      body.appendChild(tr);
    }
    applyFilter();
  }

  function applyRow(r) {
    const prev = st.data[r.i] || {};
    const d = Object.assign({}, prev, r);
    st.data[r.i] = d;
    const c = st.cells[r.i];
    if (!c) return;
    const def = st.vars[r.i];
    const unit = def && def.unit ? ' ' + def.unit : '';
    text(c.value, d.value == null ? '-' : d.text + unit);
    text(c.code, d.code < 0 ? '-' : d.code + ' ' + d.code_text);
    text(c.reads, String(d.reads));
    text(c.failures, String(d.failures));
    if (d.value != null && d.last_good_ms >= 0 && d.last_good_ms !== prev.last_good_ms) {
      const first = Array.isArray(d.value) ? d.value[0] : d.value;
      if (typeof first === 'number') addPoint(r.i, d.last_good_ms, first);
    }
  }

  function markRows() {
    const now = serverNow();
    for (const d of st.data) {
      if (!d) continue;
      const c = st.cells[d.i];
      if (!c) continue;
      const age = d.last_good_ms >= 0 ? now - d.last_good_ms : -1;
      text(c.age, ageText(age));
      // A variable of several values is not read until all of them are.
      const never = d.value == null || d.last_good_ms < 0;
      const failing = !!d.failing;
      const stale = !never && age > st.staleAfter;
      // A read that fails shows, first of all when none ever worked.
      const cls = failing ? 'failing' : never ? 'never' : stale ? 'stale' : '';
      if (c.tr.className !== cls) c.tr.className = cls;
    }
  }

  function applyFilter() {
    const f = $('filter').value.trim().toLowerCase();
    for (const c of st.cells) {
      if (!c) continue;
      c.tr.hidden = f !== '' && !c.tr.dataset.name.toLowerCase().includes(f);
    }
  }

  // --- requests ----------------------------------------------------------

  async function submit(path, body, index) {
    const c = st.cells[index];
    const name = st.vars[index].name;
    c.result.className = 'result';
    delete c.result.dataset.ticket;
    text(c.result, 'sending');
    const headers = { 'Content-Type': 'application/json' };
    if (token) headers['X-Corvalin-Token'] = token;
    try {
      const res = await fetch(path, { method: 'POST', headers, body: JSON.stringify(body) });
      const answer = await res.json().catch(() => ({}));
      if (!res.ok) {
        c.result.className = 'result bad';
        text(c.result, answer.error || ('refused (' + res.status + ')'));
        return;
      }
      // The answer names the start of the poll tool that gave the ticket.
      const key = (answer.run || st.run) + '/' + answer.ticket;
      st.tickets.set(key, name);
      c.result.dataset.ticket = key;
      text(c.result, 'waiting for the poll loop');
      const early = st.early.get(key);
      if (early) {
        st.early.delete(key);
        requestEvent(early);
      }
    } catch (e) {
      c.result.className = 'result bad';
      text(c.result, 'no answer from the poll tool');
    }
  }

  const EARLY_KEPT = 64;

  function requestEvent(e) {
    if (e.ticket == null) return;
    const key = st.run + '/' + e.ticket;
    if (!st.tickets.has(key)) {
      // Perhaps this page's, its POST not answered yet; another page's are kept as briefly.
      st.early.delete(key);
      st.early.set(key, e);
      if (st.early.size > EARLY_KEPT) st.early.delete(st.early.keys().next().value);
      return;
    }
    const c = st.byName.get(st.tickets.get(key));
    if (!c || c.result.dataset.ticket !== key) return;
    if (e.event === 'write_queued' || e.event === 'once_queued') {
      c.result.className = 'result';
      text(c.result, 'queued (id ' + e.id + ')');
    } else if (e.event === 'write_result' || e.event === 'once_result') {
      c.result.className = 'result ' + (e.ok ? 'ok' : 'bad');
      if (e.ok)
        text(c.result, e.event !== 'write_result' ? 'read ' + e.value
          : e.acknowledged === false ? 'sent ' + e.value + ' (station 0: not acknowledged)' : 'written ' + e.value);
      else
        text(c.result, 'failed: ' + (e.reason || ('code ' + e.code)));
    }
  }

  // The poll tool was started again: the requests of its earlier start will
  // get no result, and its events are numbered afresh.
  function newRun(run) {
    const mine = run + '/';
    for (const [key, name] of st.tickets) {
      if (key.startsWith(mine)) continue;
      st.tickets.delete(key);
      const c = st.byName.get(name);
      if (c && c.result.dataset.ticket === key && !/ (ok|bad)$/.test(c.result.className)) {
        c.result.className = 'result bad';
        text(c.result, 'result not known: the poll tool was started again');
      }
    }
    for (const key of st.early.keys()) if (!key.startsWith(mine)) st.early.delete(key);
    st.lastSeq = 0;
    st.ended = false;
  }

  // --- events ------------------------------------------------------------

  function addEvents(events) {
    const list = $('events');
    for (const e of events) {
      if (e.seq <= st.lastSeq) continue;
      st.lastSeq = e.seq;
      const li = document.createElement('li');
      li.textContent = e.text || (e.event + (e.var ? ' ' + e.var : ''));
      if (e.ok === false) li.className = 'bad';
      else if (e.ok === true) li.className = 'ok';
      list.insertBefore(li, list.firstChild);
      requestEvent(e);
      if (e.event === 'summary') runEnded();
    }
    while (list.childElementCount > EVENTS_SHOWN) list.removeChild(list.lastChild);
  }

  // The poll tool stops serving when its run ends: its stream closing then
  // is that end, not a tool that stopped answering.
  function runEnded() {
    st.ended = true;
    const conn = $('conn');
    conn.className = 'pill';
    text(conn, 'run ended');
  }

  // --- link health -------------------------------------------------------

  let health = [];   // [second, good, retries, failed]

  function applyLink(l) {
    text($('rate'), l.rate.toFixed(1));
    text($('exchanges'), String(l.exchanges));
    text($('retries'), String(l.retries));
    text($('failures'), String(l.failures));
    const ms = (v) => v < 0 ? '-' : (v < 10 ? v.toFixed(2) : v.toFixed(1)) + ' ms';
    text($('rttMedian'), ms(l.rtt_median_ms));
    text($('rttP99'), ms(l.rtt_p99_ms));
    const line = $('line');
    // Before the run has opened the port the line is neither up nor lost.
    line.className = 'pill' + (l.line_open === false ? '' : (l.line_up ? ' ok' : ' bad'));
    text(line, l.line_open === false ? 'opening the line' : (l.line_up ? 'line up' : 'line lost'));
  }

  function mergeHealth(buckets) {
    for (const b of buckets) {
      const at = health.findIndex((h) => h[0] === b[0]);
      if (at >= 0) health[at] = b;
      else health.push(b);
    }
    health.sort((a, b) => a[0] - b[0]);
    if (health.length > 120) health = health.slice(health.length - 120);
    drawStrip();
  }

  function drawStrip() {
    const cv = $('strip');
    const w = cv.clientWidth || 1200;
    if (cv.width !== w) cv.width = w;
    const ctx = cv.getContext('2d');
    ctx.clearRect(0, 0, cv.width, cv.height);
    const slots = 120;
    const bw = cv.width / slots;
    // A bar's height is the second's exchanges on a log scale, so that a slow
    // second still shows beside a fast one; the colours split it by outcome.
    const peak = Math.max(1, ...health.map((h) => h[1] + h[2] + h[3]));
    const scale = (n) => Math.log10(1 + n) / Math.log10(1 + peak) * (cv.height - 2);
    const last = health.length ? health[health.length - 1][0] : 0;
    for (const [sec, good, retries, failed] of health) {
      const total = good + retries + failed;
      if (!total) continue;
      const x = (slots - 1 - (last - sec)) * bw;
      const height = Math.max(scale(total), 3);
      let y = cv.height;
      for (const [n, color] of [[good, '#2f9e44'], [retries, '#f08c00'], [failed, '#e03131']]) {
        if (!n) continue;
        // A retry or a failure shows even in a busy second.
        const shown = color === '#2f9e44' ? (n / total) * height : Math.max((n / total) * height, 3);
        ctx.fillStyle = color;
        ctx.fillRect(x, y - shown, Math.max(1, bw - 1), shown);
        y -= shown;
      }
    }
  }

  // --- trend -------------------------------------------------------------

  let plot = null;

  // Appends a point; after a time without reads longer than the stale limit
  // a null first, so that the line breaks instead of inventing values.
  function push(p, t, v) {
    const last = p.t.length ? p.t[p.t.length - 1] : null;
    if (last !== null && t <= last) return;
    if (last !== null && t - last > st.staleAfter / 1000) {
      p.t.push(last + 0.001);
      p.v.push(null);
    }
    p.t.push(t);
    p.v.push(v);
  }

  function addPoint(i, tMs, v) {
    let p = st.points.get(i);
    if (!p) return;
    push(p, (st.epochZero + tMs) / 1000, v);
    if (p.t.length > POINTS_MAX) {
      p.t.splice(0, p.t.length - POINTS_MAX);
      p.v.splice(0, p.v.length - POINTS_MAX);
    }
  }

  async function toggleTrend(i, on) {
    if (on) {
      if (!st.selected.includes(i)) st.selected.push(i);
      st.points.set(i, { t: [], v: [] });
      try {
        const res = await fetch('/api/history?var=' + encodeURIComponent(st.vars[i].name));
        const h = await res.json();
        const p = { t: [], v: [] };
        for (const [t, v] of h.points) push(p, (st.epochZero + t) / 1000, v);
        const live = st.points.get(i);
        if (live) for (let k = 0; k < live.t.length; ++k) if (live.v[k] !== null) push(p, live.t[k], live.v[k]);
        if (st.selected.includes(i)) st.points.set(i, p);
      } catch (e) { /* the live points still come */ }
    } else {
      st.selected = st.selected.filter((k) => k !== i);
      st.points.delete(i);
    }
    rebuildPlot();
  }

  function windowSec() {
    return Number($('window').value);
  }

  function chartData() {
    if (!st.selected.length) return [[]];
    const tables = st.selected.map((i) => {
      const p = st.points.get(i) || { t: [], v: [] };
      return [p.t, p.v];
    });
    // A gap (null) widens over the holes that aligning the series leaves
    // beside it, so that the line breaks there; other holes are spanned.
    return tables.length === 1 ? tables[0] : uPlot.join(tables, tables.map(() => [0, 2]));
  }

  function wheelPlugin() {
    return {
      hooks: {
        ready: (u) => {
          u.over.addEventListener('wheel', (e) => {
            e.preventDefault();
            const { min, max } = u.scales.x;
            const span = max - min;
            setFollow(false);
            if (e.shiftKey) {
              const shift = span * 0.1 * Math.sign(e.deltaY);
              u.setScale('x', { min: min + shift, max: max + shift });
            } else {
              const at = u.posToVal(e.offsetX, 'x');
              const f = e.deltaY < 0 ? 0.8 : 1.25;
              u.setScale('x', { min: at - (at - min) * f, max: at + (max - at) * f });
            }
          }, { passive: false });
          u.over.addEventListener('dblclick', () => setFollow(true));
        },
        setSelect: (u) => { if (u.select.width > 0) setFollow(false); },
      },
    };
  }

  function rebuildPlot() {
    const el = $('chart');
    if (plot) { plot.destroy(); plot = null; }
    el.textContent = '';
    if (!st.selected.length) {
      const note = document.createElement('p');
      note.className = 'hint';
      note.style.padding = '12px';
      note.textContent = 'Tick a variable in the table to draw its trend.';
      el.appendChild(note);
      return;
    }
    const series = [{}].concat(st.selected.map((i, k) => ({
      label: st.vars[i].name + (st.vars[i].unit ? ' [' + st.vars[i].unit + ']' : ''),
      stroke: COLORS[k % COLORS.length],
      width: 1.5,
      spanGaps: false,
      points: { size: 4 },
    })));
    plot = new uPlot({
      width: el.clientWidth || 1000,
      height: 280,
      series,
      scales: { x: { time: true } },
      cursor: { drag: { x: true, y: false } },
      plugins: [wheelPlugin()],
    }, chartData(), el);
    redrawPlot();
  }

  function redrawPlot() {
    if (!plot) return;
    plot.setData(chartData(), false);
    if (st.follow) {
      const now = serverNow() / 1000 + st.epochZero / 1000;
      plot.setScale('x', { min: now - windowSec(), max: now });
    }
  }

  function setFollow(on) {
    st.follow = on;
    $('live').className = on ? 'on' : '';
    if (on) redrawPlot();
  }

  // --- stream ------------------------------------------------------------

  function onSnapshot(s) {
    st.epochZero = Date.now() - s.t_ms;
    st.staleAfter = s.stale_after_ms;
    st.writes = s.writes;
    text($('title'), s.title);
    document.title = 'corvalin-poll ' + s.title;
    text($('writesNote'), !s.writes ? 'writes from this page are off (start with --http-writes)'
      : token ? '' : 'writes need the token: open the address printed at start, with its #token part');
    if (s.run !== st.run) {
      if (st.run !== null) newRun(s.run);
      st.run = s.run;
    }
    st.vars = [];
    for (const v of s.variables) st.vars[v.i] = v;
    st.data = [];
    buildTable(s.variables);
    for (const v of s.variables) applyRow(v);
    applyLink(s.link);
    health = [];
    mergeHealth(s.health);
    addEvents(s.events);
    markRows();
    window.__panel = { snapshot: true, vars: st.vars.length, run: st.run };
  }

  function onUpdate(u) {
    st.epochZero = Date.now() - u.t_ms;
    for (const r of u.rows) applyRow(r);
    applyLink(u.link);
    mergeHealth(u.health);
    addEvents(u.events);
    markRows();
    redrawPlot();
  }

  // What is shown is from when the tool last answered, not live.
  function offline() {
    if (!st.ended) {
      const conn = $('conn');
      conn.className = 'pill bad';
      text(conn, 'poll tool not answering');
    }
    document.body.classList.add('offline');
    text($('rate'), '-');
  }

  let es = null;
  let lastHeard = 0;   // Date.now() of the stream's last event

  function connect() {
    const conn = $('conn');
    es = new EventSource('/api/stream');
    const mine = es;
    lastHeard = Date.now();
    es.addEventListener('snapshot', (m) => {
      lastHeard = Date.now();
      conn.className = 'pill ok';
      text(conn, 'live');
      onSnapshot(JSON.parse(m.data));
      rebuildPlot();
    });
    es.addEventListener('update', (m) => {
      lastHeard = Date.now();
      onUpdate(JSON.parse(m.data));
    });
    es.onerror = () => {
      offline();
      // The browser tries again by itself after a lost connection, but gives
      // up for good on an answer that is not a stream (more pages open than
      // the tool serves): the page asks again itself, saying why meanwhile.
      if (mine.readyState === EventSource.CLOSED) refused();
    };
    es.addEventListener('open', () => document.body.classList.remove('offline'));
  }

  // The tool sends an update four times a second to an open page. A longer
  // silence is a tool that stopped (suspended, hung) or a connection that
  // died without a word, which the browser may not notice for hours: the
  // page says so and connects again.
  const SILENCE_MS = 4000;

  function watchSilence() {
    if (!es || es.readyState !== EventSource.OPEN || Date.now() - lastHeard < SILENCE_MS) return;
    es.close();
    offline();
    connect();
  }

  const RETRY_REFUSED_MS = 5000;

  async function refused() {
    const conn = $('conn');
    const ask = new AbortController();
    let delay = RETRY_REFUSED_MS;
    try {
      const res = await fetch('/api/stream', { signal: ask.signal });
      if (res.ok) {
        delay = 0; // there is room again
      } else {
        const answer = await res.json().catch(() => ({}));
        if (!st.ended) text(conn, (answer.error || 'refused (' + res.status + ')') + '; trying again');
      }
    } catch (e) { /* not answering, as shown */ }
    ask.abort();
    setTimeout(connect, delay);
  }

  $('filter').addEventListener('input', applyFilter);
  $('window').addEventListener('change', () => redrawPlot());
  $('live').addEventListener('click', () => setFollow(!st.follow));
  setInterval(markRows, 500);
  setInterval(watchSilence, 1000);
  window.addEventListener('resize', () => { if (plot) plot.setSize({ width: $('chart').clientWidth, height: 280 }); drawStrip(); });
  rebuildPlot();
  connect();
})();
