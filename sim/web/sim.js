// corvalin-sim's panel: counters and non-zero words pushed by the server
// (server-sent events); the word view is read again after each push.
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);
  const token = new URLSearchParams(location.hash.slice(1)).get('token') || '';
  let view = null;          // {station, area, start, count}
  let loading = false;
  // Fault fields changed by the person and not yet applied; the others show
  // the device's rates as each push brings them (another page, or another
  // simulator after a restart, may have set them).
  const edited = new Set();
  const RATES = ['drop', 'corrupt', 'truncate', 'delay', 'delay_ms'];

  function text(el, s) {
    if (el.textContent !== s) el.textContent = s;
  }

  const hex = (v, n) => v.toString(16).toUpperCase().padStart(n, '0');

  async function post(path, body) {
    const res = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Corvalin-Token': token },
      body: JSON.stringify(body),
    });
    const answer = await res.json().catch(() => ({}));
    if (!res.ok) throw new Error(answer.error || ('refused (' + res.status + ')'));
    return answer;
  }

  function note(id, message, ok) {
    const el = $(id);
    el.className = 'hint ' + (ok ? 'ok' : 'bad');
    text(el, message);
  }

  // --- the word view -----------------------------------------------------

  function readView() {
    const f = $('viewForm');
    return {
      station: f.station.value.trim(),
      area: f.area.value,
      start: f.start.value.trim(),
      count: f.count.value.trim(),
    };
  }

  async function loadWords() {
    if (!view || loading) return;
    loading = true;
    try {
      const q = new URLSearchParams(view).toString();
      const res = await fetch('/api/words?' + q);
      const answer = await res.json();
      if (!res.ok) {
        note('editResult', answer.error, false);
        return;
      }
      showWords(answer);
    } catch (e) {
      note('editResult', 'no answer from the simulator', false);
    } finally {
      loading = false;
    }
  }

  function showWords(answer) {
    const body = $('words');
    const key = answer.station + answer.area + answer.words.map((w) => w[0]).join(',');
    if (body.dataset.key !== key) {
      body.textContent = '';
      body.dataset.key = key;
      for (const [address] of answer.words) {
        const tr = document.createElement('tr');
        tr.dataset.address = address;
        const a = document.createElement('td');
        a.textContent = address;
        const v = document.createElement('td');
        v.className = 'num value';
        const h = document.createElement('td');
        h.className = 'hexv';
        const set = document.createElement('td');
        const input = document.createElement('input');
        input.className = 'set-value';
        input.placeholder = 'new value';
        const go = document.createElement('button');
        go.type = 'button';
        go.className = 'set';
        go.textContent = 'Set';
        const send = () => setWord(answer.station, answer.area, address, input);
        go.addEventListener('click', send);
        input.addEventListener('keydown', (e) => { if (e.key === 'Enter') send(); });
        set.append(input, go);
        tr.append(a, v, h, set);
        body.appendChild(tr);
      }
    }
    const rows = body.children;
    answer.words.forEach(([, value], k) => {
      const tr = rows[k];
      text(tr.children[1], String(value));
      text(tr.children[2], '0x' + hex(value, 4));
      tr.className = value ? 'nz' : '';
    });
  }

  async function setWord(station, area, address, input) {
    const raw = input.value.trim();
    if (raw === '') return;
    const value = /^0x/i.test(raw) ? raw : Number(raw);
    try {
      const r = await post('/api/word', { station, area, address, value: Number.isNaN(value) ? raw : value });
      note('editResult', `station ${r.station} ${r.area}${r.address} = ${r.value}`, true);
      input.value = '';
      loadWords();
    } catch (e) {
      note('editResult', e.message, false);
    }
  }

  // --- state -------------------------------------------------------------

  function applyState(s) {
    text($('line'), s.line || '');
    for (const k of ['requests', 'replies', 'ignored', 'writes', 'dropped', 'corrupted', 'truncated', 'delayed'])
      text($(k), String(s.stats[k]));
    const f = $('faultForm');
    for (const k of RATES) if (!edited.has(k)) f[k].value = s.rates[k];
    const list = $('nonZero');
    list.textContent = '';
    for (const [station, area, address, value] of s.non_zero) {
      const tr = document.createElement('tr');
      for (const t of [String(station), area, address, String(value), '0x' + hex(value, 4)]) {
        const td = document.createElement('td');
        td.textContent = t;
        tr.appendChild(td);
      }
      tr.title = 'show in the word view';
      tr.addEventListener('click', () => {
        const vf = $('viewForm');
        vf.station.value = station;
        vf.area.value = area;
        vf.start.value = address;
        view = readView();
        loadWords();
      });
      list.appendChild(tr);
    }
    text($('nonZeroTotal'), s.non_zero_total > s.non_zero.length
      ? `(the first ${s.non_zero.length} of ${s.non_zero_total})` : `(${s.non_zero_total})`);
    loadWords();
  }

  $('viewForm').addEventListener('submit', (e) => {
    e.preventDefault();
    view = readView();
    $('words').dataset.key = '';
    loadWords();
  });

  $('faultForm').addEventListener('submit', async (e) => {
    e.preventDefault();
    const f = e.target;
    const body = {};
    for (const k of RATES) body[k] = Number(f[k].value);
    try {
      const s = await post('/api/faults', body);
      note('faultResult', 'applied', true);
      edited.clear();
      applyState(s);
    } catch (err) {
      note('faultResult', err.message, false);
    }
  });

  for (const k of RATES) $('faultForm')[k].addEventListener('input', () => edited.add(k));

  $('clearFaults').addEventListener('click', () => {
    const f = $('faultForm');
    for (const k of ['drop', 'corrupt', 'truncate', 'delay']) f[k].value = 0;
    f.requestSubmit();
  });

  // --- stream ------------------------------------------------------------

  let es = null;
  let lastHeard = 0;   // Date.now() of the stream's last event

  function lost(why) {
    $('conn').className = 'pill bad';
    text($('conn'), why);
  }

  function connect() {
    es = new EventSource('/api/stream');
    const mine = es;
    lastHeard = Date.now();
    const onState = (m) => {
      lastHeard = Date.now();
      $('conn').className = 'pill ok';
      text($('conn'), 'live');
      applyState(JSON.parse(m.data));
    };
    es.addEventListener('snapshot', onState);
    es.addEventListener('update', onState);
    es.onerror = () => {
      lost('disconnected, retrying');
      // The browser gives up for good on an answer that is not a stream
      // (more pages open than the simulator serves): ask again in a while.
      if (mine.readyState === EventSource.CLOSED) refused();
    };
  }

  async function refused() {
    const ask = new AbortController();
    let delay = 5000;
    try {
      const res = await fetch('/api/stream', { signal: ask.signal });
      if (res.ok) {
        delay = 0;
      } else {
        const answer = await res.json().catch(() => ({}));
        lost((answer.error || 'refused (' + res.status + ')') + '; trying again');
      }
    } catch (e) { /* disconnected, as shown */ }
    ask.abort();
    setTimeout(connect, delay);
  }

  // Twice a second a push comes; a longer silence is a simulator that
  // stopped (suspended, hung) or a connection that died without a word.
  setInterval(() => {
    if (!es || es.readyState !== EventSource.OPEN || Date.now() - lastHeard < 4000) return;
    es.close();
    lost('simulator not answering, retrying');
    connect();
  }, 1000);

  connect();
  view = readView();
  loadWords();
})();
