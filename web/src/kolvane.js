// The lab's furnaces as published by kolvane: a read-only view over MQTT
// WebSockets. A classic script (no module): the broker's http_dir sends no
// Content-Type, and a browser refuses a module served that way. mqtt and
// uPlot come before it in the same bundle, as globals.
(function () {
  'use strict';

  // Above this a message is no kolvane message: a history is a few kB.
  const maxPayload = 64 * 1024;
  const maxEvents = 50;
  const maxLivePoints = 2000;
  const windowSeconds = 2 * 3600;
  const defaultIntervalS = 60; // the logger's default delay

  const alarmNames = {
    haute: 'Température haute',
    basse: 'Température basse',
    ecart: 'Écart à la consigne',
    vitesse: 'Montée trop rapide',
    sans_mesure: 'Sans mesure',
    securite_refusee: 'Mise en sécurité refusée',
  };
  const alarmStates = {
    normal: 'normale',
    active_unacknowledged: 'active, non acquittée',
    active_acknowledged: 'active, acquittée',
    returned_unacknowledged: 'retombée, non acquittée',
  };
  // The window's status bar: the disc's colour, a pale background of the
  // same hue, and a darker text.
  const links = {
    connected: { c: '#1e8e3e', bg: '#eefaf1', fg: '#134f24', text: 'connecté' },
    silent: { c: '#e67e00', bg: '#fdf4ea', fg: '#8f4f00', text: 'régulateur muet' },
    lost: { c: '#c62828', bg: '#fcecec', fg: '#7c1919', text: 'liaison perdue' },
    not_connected: { c: '#808080', bg: '#fafafa', fg: '#505050', text: 'non connecté' },
  };
  const requestNames = { mode: 'mode', setpoint: 'consigne', output: 'sortie' };
  const outcomeNames = { done: 'faite', rejected: 'refusée', 'no port': 'sans port' };
  const suffixes = ['reading', 'link', 'program', 'status', 'event', 'history'];

  const $ = (id) => document.getElementById(id);
  const decoder = new TextDecoder('utf-8', { fatal: true });

  // --- What the broker said, furnace by furnace -------------------------

  const state = {
    furnaces: new Map(), // id -> furnace
    statuses: new Map(), // publisher's id -> "online" / "offline"
    ignored: 0,
    lastIgnored: '',
    settings: null,
    connected: false,
  };
  // For the tests and the figures: when each reading was received and shown.
  const stats = { shown: [], received: 0 };

  function furnace(id) {
    let f = state.furnaces.get(id);
    if (!f) {
      f = {
        id, reading: null, receivedAt: 0, retainedOnly: false, interval: 0, link: null,
        program: null, programAt: 0, alarms: new Map(), events: [], history: null, live: [],
      };
      state.furnaces.set(id, f);
    }
    return f;
  }

  class Bad extends Error {}
  const fail = (why) => { throw new Bad(why); };

  function isNumberOrNull(v) {
    return v === null || v === undefined || (typeof v === 'number' && Number.isFinite(v) && Math.abs(v) < 1e7);
  }
  function num(o, key, required) {
    const v = o[key];
    if (v === undefined && !required) return null;
    if (!isNumberOrNull(v) || (required && v === null)) fail(`« ${key} » n’est pas un nombre`);
    return v === undefined ? null : v;
  }
  function str(o, key, required, max = 200) {
    const v = o[key];
    if ((v === undefined || v === null) && !required) return null;
    if (typeof v !== 'string' || v.length > max) fail(`« ${key} » n’est pas un texte`);
    return v;
  }
  function object(text) {
    let v;
    try { v = JSON.parse(text); } catch (e) { fail('JSON illisible'); }
    if (v === null || typeof v !== 'object' || Array.isArray(v)) fail('pas un objet JSON');
    return v;
  }
  function numberArray(o, key, length) {
    const v = o[key];
    if (!Array.isArray(v) || v.length !== length || !v.every(isNumberOrNull)) fail(`« ${key} » n’est pas une liste de nombres`);
    return v;
  }
  function epochOf(time) {
    const t = Date.parse(time);
    if (!Number.isFinite(t)) fail('« time » n’est pas une heure');
    return t / 1000;
  }

  const parsers = {
    reading(f, text, packet) {
      const o = object(text);
      const r = {
        time: str(o, 'time', true, 40), elapsed: num(o, 'elapsed', false), cycle: num(o, 'cycle', false),
        pv: num(o, 'pv'), wsp: num(o, 'wsp'), tsp: num(o, 'tsp'), top: num(o, 'top'), wop: num(o, 'wop'),
        mode: o.mode === undefined ? null : o.mode,
        link: str(o, 'link', false, 20), linkText: str(o, 'link_text', false, 80),
      };
      if (r.mode !== null && r.mode !== 'auto' && r.mode !== 'manual') fail('« mode » inconnu');
      r.t = epochOf(r.time);
      const before = f.reading;
      if (before && before.cycle !== null && r.cycle !== null && r.cycle === before.cycle && r.time === before.time) return false; // sent twice
      if (before && before.elapsed !== null && r.elapsed !== null && r.cycle > before.cycle) {
        const step = (r.elapsed - before.elapsed) / (r.cycle - before.cycle);
        if (step > 0 && step <= 86400) f.interval = step;
      }
      f.reading = r;
      f.receivedAt = Date.now();
      f.retainedOnly = !!packet.retain;
      if (r.link) f.link = r.link;
      if (!f.live.length || r.t > f.live[f.live.length - 1].t) f.live.push(r);
      while (f.live.length > maxLivePoints || (f.live.length && f.live[0].t < r.t - windowSeconds)) f.live.shift();
      stats.received++;
      f.pendingShow = { cycle: r.cycle, pv: r.pv, receivedAt: f.receivedAt };
      return true;
    },
    link(f, text) {
      if (!links[text]) fail('état de liaison inconnu');
      f.link = text;
      return true;
    },
    program(f, text) {
      if (text === '') { f.program = null; return true; }
      const o = object(text);
      const p = {
        nom: str(o, 'nom', true), segment: num(o, 'segment', false), segments: num(o, 'segments', false),
        etat: str(o, 'etat', false, 40), consigne: num(o, 'consigne'), restantS: num(o, 'restant_s'),
        restant: str(o, 'restant', false, 40), plan: [],
      };
      if (o.plan !== undefined) {
        if (!Array.isArray(o.plan) || o.plan.length > 2000) fail('« plan » n’est pas une liste');
        p.plan = o.plan.map((pt) => {
          if (!Array.isArray(pt) || pt.length !== 2 || !pt.every((v) => isNumberOrNull(v) && v !== null)) fail('« plan » mal formé');
          return pt;
        });
      }
      f.program = p;
      f.programAt = Date.now() / 1000;
      return true;
    },
    alarm(f, text, packet, kind) {
      if (text === '') { f.alarms.delete(kind); return true; }
      const o = object(text);
      const a = {
        kind, state: str(o, 'state', true, 40), value: num(o, 'value'), threshold: num(o, 'threshold'),
        since: str(o, 'since', false, 40), current: num(o, 'valeur_actuelle'), session: str(o, 'session', false, 40),
        priority: o.priorite === undefined || o.priorite === null ? null : o.priorite,
      };
      if (!alarmStates[a.state]) fail('état d’alarme inconnu');
      if (a.priority !== null && typeof a.priority !== 'string' && !isNumberOrNull(a.priority)) fail('« priorite » mal formée');
      if (typeof a.priority === 'string' && a.priority.length > 40) fail('« priorite » trop longue');
      f.alarms.set(kind, a);
      return true;
    },
    history(f, text) {
      if (text === '') { f.history = null; return true; }
      const o = object(text);
      if (!Array.isArray(o.t) || o.t.length > 1000) fail('« t » n’est pas une liste');
      const n = o.t.length;
      if (!o.t.every((v) => typeof v === 'number' && Number.isFinite(v) && v > 0 && v < 1e11)) fail('« t » n’est pas une liste d’heures');
      const h = { t: o.t, min: numberArray(o, 'pv_min', n), max: numberArray(o, 'pv_max', n), pv: numberArray(o, 'pv', n), wsp: numberArray(o, 'wsp', n) };
      f.history = h;
      return true;
    },
    event(f, text) {
      const o = object(text);
      const e = { time: str(o, 'time', false, 40) || '', kind: str(o, 'kind', false, 40), text: str(o, 'text', false, 2000) };
      if (o.request !== undefined) {
        const request = str(o, 'request', true, 20);
        const value = typeof o.value === 'string' ? str(o, 'value', true, 20) : num(o, 'value');
        const outcome = str(o, 'outcome', false, 20);
        e.kind = 'demande';
        const shownValue = value === 'auto' ? 'Automatique' : value === 'manual' ? 'Manuel' : String(value);
        e.text = `${requestNames[request] || request} ${shownValue} : ${outcomeNames[outcome] || outcome || ''}`;
      } else if (e.text === null) {
        fail('événement sans texte');
      }
      f.events.push(e);
      if (f.events.length > maxEvents) f.events.splice(0, f.events.length - maxEvents);
      return true;
    },
  };

  function ignore(topic, why) {
    state.ignored++;
    state.lastIgnored = `${topic} : ${why}`;
    schedule();
  }

  // The furnace and what the topic says of it: <prefix>/<name>/<what>, the
  // name having slashes of its own for the controllers of a bus.
  function route(topic) {
    const prefix = state.settings.prefix + '/';
    if (!topic.startsWith(prefix)) return null;
    const parts = topic.slice(prefix.length).split('/');
    if (parts.length >= 3 && parts[parts.length - 2] === 'alarm') {
      return { id: parts.slice(0, -2).join('/'), what: 'alarm', kind: parts[parts.length - 1] };
    }
    const what = parts.pop();
    if (!parts.length || !suffixes.includes(what) || parts.some((p) => p === '')) return null;
    return { id: parts.join('/'), what };
  }

  function onMessage(topic, payload, packet) {
    const where = route(topic);
    if (!where) return; // not one of ours
    if (payload.length > maxPayload) return ignore(topic, `message de ${payload.length} octets, trop grand`);
    let text;
    try { text = decoder.decode(payload); } catch (e) { return ignore(topic, 'pas du texte UTF-8'); }
    if (where.what === 'status') {
      if (text !== 'online' && text !== 'offline' && text !== '') return ignore(topic, 'état inconnu');
      state.statuses.set(where.id, text);
      return schedule();
    }
    if (where.what === 'alarm' && where.kind.length > 64) return ignore(topic, 'nom d’alarme trop long');
    if (text === '' && where.what === 'reading') return;
    // A furnace's tile comes with its first message that parses.
    const known = state.furnaces.get(where.id);
    const f = known || furnace(where.id);
    try {
      if (parsers[where.what](f, text, packet, where.kind)) schedule();
    } catch (e) {
      if (!known && !f.reading && !f.link && !f.program && !f.alarms.size && !f.history) state.furnaces.delete(where.id);
      if (e instanceof Bad) return ignore(topic, e.message);
      throw e;
    }
  }

  // --- Connection ----------------------------------------------------

  let client = null;
  let attempts = 0;
  let retryTimer = 0;
  let lastError = '';

  function parseAddress(text) {
    let u;
    try { u = new URL(text); } catch (e) { return null; }
    if (u.protocol !== 'ws:' && u.protocol !== 'wss:') return null;
    const prefix = decodeURIComponent(u.pathname.replace(/^\/+|\/+$/g, ''));
    if (!prefix || /[+#]/.test(prefix)) return null;
    return {
      url: `${u.protocol}//${u.host}${u.searchParams.get('path') || '/mqtt'}`,
      base: `${u.protocol}//${u.host}`,
      path: u.searchParams.get('path'),
      prefix,
      user: decodeURIComponent(u.username),
      four: u.searchParams.get('four'),
    };
  }

  function addressOf(s, four) {
    const user = s.user ? encodeURIComponent(s.user) + '@' : '';
    const u = new URL(s.base.replace('//', '//' + user) + '/' + s.prefix.split('/').map(encodeURIComponent).join('/'));
    if (s.path) u.searchParams.set('path', s.path);
    if (four) u.searchParams.set('four', four);
    return '#' + u.toString();
  }

  function say(text, good) {
    const c = $('connection');
    c.textContent = text;
    c.className = good ? 'ok' : 'bad';
  }

  function reasonOf(error) {
    const code = error && error.code;
    // mosquitto answers a wrong password with 5 ("not authorised").
    if (code === 4 || code === 5 || code === 134 || code === 135) return 'utilisateur ou mot de passe refusé';
    if (code === 2 || code === 133) return 'identifiant de client refusé';
    if (code === 3 || code === 136) return 'courtier indisponible';
    const m = error && error.message ? error.message : '';
    if (/timeout|timed out/i.test(m)) return 'pas de réponse du courtier';
    return m ? `pas de réponse de ${state.settings.url} (${m})` : `pas de réponse de ${state.settings.url}`;
  }

  function connect() {
    const s = state.settings;
    clearTimeout(retryTimer);
    if (client) { client.removeAllListeners(); client.end(true); }
    lastError = '';
    say(`Connexion à ${s.url}…`, false);
    // Retries are ours, with back-off; the page subscribes only, and never
    // publishes: no will, no retained message of its own.
    client = mqtt.connect(s.url, {
      username: s.user || undefined,
      password: sessionStorage.getItem(passwordKey(s)) || undefined,
      clientId: 'kolvane-page-' + Math.random().toString(16).slice(2, 10),
      protocolVersion: 4, clean: true, reconnectPeriod: 0, connectTimeout: 10000, keepalive: 30,
    });
    client.on('connect', () => {
      attempts = 0;
      state.connected = true;
      say(`Connecté à ${s.url}, préfixe ${s.prefix}`, true);
      client.subscribe(s.prefix + '/#', { qos: 0 }, (err, granted) => {
        if (err || (granted && granted.some((g) => g.qos === 128))) {
          say(`Connexion au courtier impossible : abonnement à ${s.prefix}/# refusé`, false);
        }
      });
    });
    client.on('message', (topic, payload, packet) => {
      try { onMessage(topic, payload, packet); } catch (e) { ignore(topic, String(e)); }
    });
    client.on('error', (error) => { lastError = reasonOf(error); });
    client.on('close', () => {
      const was = state.connected;
      state.connected = false;
      client.removeAllListeners();
      client.on('error', () => {});
      client.end(true);
      client = null;
      // As the loggers do: 1 s × (n + 1)², at most 30 s.
      const delay = Math.min(30, (attempts + 1) * (attempts + 1));
      attempts++;
      const why = lastError || (was ? 'liaison fermée' : `pas de réponse de ${s.url}`);
      say(`Connexion au courtier impossible : ${why}. Nouvel essai dans ${delay} s.`, false);
      retryTimer = setTimeout(connect, delay * 1000);
      schedule();
    });
  }

  const passwordKey = (s) => `kolvane:${s.base}:${s.user}`;

  function showLogin(s, message) {
    const l = $('login');
    l.hidden = false;
    const page = location.protocol === 'https:' ? 'wss://' : 'ws://';
    $('login-url').value = s ? s.base + (s.path ? `/?path=${s.path}` : '') : page + (location.host || 'localhost:9001');
    $('login-prefix').value = s ? s.prefix : 'labo';
    $('login-user').value = s ? s.user : '';
    $('login-password').value = '';
    $('login-error').hidden = !message;
    $('login-error').textContent = message || '';
    (s && s.user ? $('login-password') : $('login-url')).focus();
  }

  $('login').addEventListener('submit', (ev) => {
    ev.preventDefault();
    const raw = $('login-url').value.trim().replace(/\/+$/, '');
    let u;
    try { u = new URL(raw); } catch (e) { u = null; }
    const prefix = $('login-prefix').value.trim().replace(/^\/+|\/+$/g, '');
    const user = $('login-user').value.trim();
    if (!u || (u.protocol !== 'ws:' && u.protocol !== 'wss:')) {
      return showLogin(null, `L’adresse du courtier doit commencer par ws:// ou wss:// : « ${raw} »`);
    }
    const s = parseAddress(`${u.protocol}//${u.host}/${prefix}${u.search}`);
    if (!s) return showLogin(null, `Préfixe incorrect : « ${prefix} »`);
    s.user = user;
    const password = $('login-password').value;
    if (password) sessionStorage.setItem(passwordKey(s), password);
    else sessionStorage.removeItem(passwordKey(s));
    $('login').hidden = true;
    // The password never goes in the address.
    const hash = addressOf(s, null);
    state.settings = null; // connect again, with what was just typed
    if (location.hash === hash) fromAddress();
    else location.hash = hash;
  });

  $('change').addEventListener('click', () => showLogin(state.settings, ''));

  // --- Drawing ----------------------------------------------------------

  let drawQueued = false;
  function schedule() {
    if (drawQueued) return;
    drawQueued = true;
    requestAnimationFrame(draw);
  }

  const fmt = (v, unit) => (v === null || v === undefined ? '—' : `${v}${unit ? ' ' + unit : ''}`);
  const hhmm = (time) => (typeof time === 'string' && /T\d\d:\d\d/.test(time) ? time.substr(time.indexOf('T') + 1, 5) : '?');
  const hhmmss = (time) => (typeof time === 'string' && /T\d\d:\d\d:\d\d/.test(time) ? time.substr(time.indexOf('T') + 1, 8) : '');
  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text; // never markup: names are the publishers'
    return e;
  }
  function duration(seconds) {
    const s = Math.max(0, Math.round(seconds));
    const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60);
    return h ? `${h} h ${String(m).padStart(2, '0')}` : m ? `${m} min` : `${s} s`;
  }

  function statusOf(f) {
    // The publisher's status covers the controllers under it (a bus).
    let id = f.id;
    for (;;) {
      if (state.statuses.has(id)) return state.statuses.get(id);
      const cut = id.lastIndexOf('/');
      if (cut < 0) return '';
      id = id.slice(0, cut);
    }
  }

  function staleness(f) {
    if (!f.reading) return { stale: true, text: 'pas encore de mesure' };
    const interval = f.interval || defaultIntervalS;
    const now = Date.now();
    let old = now - f.receivedAt > 3 * interval * 1000;
    // A retained reading of a logger that has stopped: its own time says so.
    if (f.retainedOnly && now / 1000 - f.reading.t > 3 * interval) old = true;
    const gone = f.link === 'not_connected' || statusOf(f) === 'offline';
    return { stale: old || gone, text: `données du ${hhmm(f.reading.time)}` };
  }

  const unacknowledged = (a) => a.state === 'active_unacknowledged' || a.state === 'returned_unacknowledged';
  const alarmName = (a) => alarmNames[a.kind] || a.kind;
  const modeText = (m) => (m === 'auto' ? 'Automatique' : m === 'manual' ? 'Manuel' : '—');

  function programLine(p) {
    const parts = [p.nom];
    if (p.segment !== null && p.segments !== null) parts.push(`segment ${p.segment}/${p.segments}`);
    if (p.etat) parts.push(p.etat);
    if (p.restant) parts.push(`reste ${p.restant}`);
    return parts.join(' · ');
  }

  function paint(node, f) {
    const l = links[f.link] || links.not_connected;
    node.style.setProperty('--c', l.c);
    node.style.setProperty('--bg', l.bg);
    node.style.setProperty('--fg', l.fg);
    node.dataset.link = f.link || '';
  }

  function tileOf(f) {
    const t = el('a', 'tile');
    t.href = addressOf(state.settings, f.id);
    t.dataset.four = f.id;
    paint(t, f);
    const r = f.reading || {};
    const s = staleness(f);
    t.classList.toggle('stale', s.stale);
    t.dataset.stale = s.stale ? 'true' : 'false';
    t.append(el('div', 'name', f.id));
    const pv = el('div', 'pv');
    pv.append(el('span', 'pv-value', fmt(r.pv)), el('span', 'unit', ' °C'));
    t.append(pv);
    t.append(el('div', 'line', `Consigne ${fmt(r.wsp, '°C')} · ${modeText(r.mode)} · Sortie ${fmt(r.wop, '%')}`));
    t.append(el('div', 'line link', (links[f.link] || links.not_connected).text));
    if (f.program) t.append(el('div', 'line program', programLine(f.program)));
    const up = [...f.alarms.values()].filter(unacknowledged);
    if (up.length) {
      const ul = el('ul', 'alarms');
      for (const a of up) ul.append(el('li', '', `${alarmName(a)} (${alarmStates[a.state]})`));
      t.append(ul);
    }
    if (s.stale) t.append(el('div', 'line stale-note', s.text));
    return t;
  }

  function drawOverview() {
    const tiles = $('tiles');
    const list = [...state.furnaces.values()].sort((a, b) => a.id.localeCompare(b.id, 'fr'));
    tiles.replaceChildren(...list.map(tileOf));
    $('empty').hidden = list.length > 0;
  }

  // The browser's own time of day, 24 h, as the window shows it.
  const clock = (seconds, withSeconds) => new Date(seconds * 1000).toLocaleTimeString('fr-FR',
    withSeconds ? { hour: '2-digit', minute: '2-digit', second: '2-digit' } : { hour: '2-digit', minute: '2-digit' });

  const shown = (u, v) => (v === null || v === undefined ? '—' : String(v));

  let chart = null;
  let chartFor = '';

  // PV, its minute's min and max, wSP, tSP and the plan ahead, on one time
  // axis (seconds): the history before the first live reading, then the
  // readings since the page opened.
  function chartData(f) {
    const rows = [];
    const live = f.live;
    const firstLive = live.length ? live[0].t : Infinity;
    let historyPoints = 0;
    if (f.history) {
      const h = f.history;
      for (let i = 0; i < h.t.length; i++) {
        if (h.t[i] >= firstLive) continue;
        rows.push([h.t[i], h.pv[i], h.min[i], h.max[i], h.wsp[i], null, null]);
        historyPoints++;
      }
    }
    for (const r of live) rows.push([r.t, r.pv, null, null, r.wsp, r.tsp, null]);
    const p = f.program;
    if (p && p.plan.length && p.etat !== 'terminé' && p.etat !== 'arrêté') {
      // Ahead as far as the curve goes behind (10 min at least), so that a
      // long plan does not squeeze the run into the left edge; the table
      // below has all of it. The plan is straight between its corners.
      const base = f.reading ? f.reading.t : f.programAt;
      const behind = rows.length ? base - Math.min(...rows.map((row) => row[0])) : 0;
      const horizon = Math.max(600, behind);
      let prev = null;
      for (const [s, sp] of p.plan) {
        if (s > horizon) {
          if (prev && s > prev[0]) rows.push([base + horizon, null, null, null, null, null,
            prev[1] + (sp - prev[1]) * (horizon - prev[0]) / (s - prev[0])]);
          break;
        }
        rows.push([base + s, null, null, null, null, null, sp]);
        prev = [s, sp];
      }
    }
    rows.sort((a, b) => a[0] - b[0]);
    const newest = rows.length ? rows[rows.length - 1][0] : 0;
    const kept = rows.filter((row) => row[0] >= newest - windowSeconds - 3600);
    const data = [0, 1, 2, 3, 4, 5, 6].map((c) => kept.map((row) => row[c]));
    return { data, historyPoints, points: kept.filter((row) => row[1] !== null).length };
  }

  function drawChart(f) {
    const box = $('chart');
    const { data, historyPoints, points } = chartData(f);
    box.dataset.points = String(points);
    box.dataset.historyPoints = String(historyPoints);
    box.dataset.firstTime = data[0].length ? String(data[0][0]) : '';
    const width = Math.max(300, box.clientWidth - 2);
    if (!chart || chartFor !== f.id) {
      if (chart) chart.destroy();
      chartFor = f.id;
      chart = new uPlot({
        width, height: 320,
        scales: { x: { time: true } },
        axes: [{ values: (u, splits) => splits.map((v) => clock(v, false)) }, { label: '°C' }],
        series: [
          { label: 'Heure', value: (u, v) => (v === null ? '—' : clock(v, true)) },
          { label: 'Mesure (PV)', value: shown, stroke: '#c62828', width: 2, spanGaps: true },
          { label: 'min/minute', value: shown, stroke: '#e8a0a0', width: 1, spanGaps: true },
          { label: 'max/minute', value: shown, stroke: '#e8a0a0', width: 1, spanGaps: true },
          { label: 'Consigne (wSP)', value: shown, stroke: '#1565c0', width: 1.5, spanGaps: true },
          { label: 'Consigne cible (tSP)', value: shown, stroke: '#2e7d32', width: 1, dash: [4, 4], spanGaps: true },
          { label: 'Programme prévu', value: shown, stroke: '#616161', width: 1.5, dash: [8, 5], spanGaps: true },
        ],
      }, data, box);
    } else {
      if (Math.abs(chart.width - width) > 4) chart.setSize({ width, height: 320 });
      chart.setData(data);
    }
  }

  function drawFurnace(f) {
    $('f-name').textContent = f.id;
    const r = f.reading || {};
    const v = $('f-values');
    paint(v, f);
    const s = staleness(f);
    v.classList.toggle('stale', s.stale);
    $('f-stale').hidden = !s.stale;
    $('f-stale').textContent = s.text;
    const cell = (label, value, big) => {
      const d = el('div');
      d.append(el('span', 'label', label), el('span', big ? 'big' : '', value));
      return d;
    };
    v.replaceChildren(
      cell('Mesure', fmt(r.pv, '°C'), true), cell('Consigne', fmt(r.wsp, '°C'), true),
      cell('Consigne cible', fmt(r.tsp, '°C')), cell('Mode', modeText(r.mode)),
      cell('Sortie', fmt(r.wop, '%')), cell('Liaison', r.linkText || (links[f.link] || links.not_connected).text),
      cell('Dernière mesure', r.time ? hhmmss(r.time) : '—'));
    v.children[0].lastChild.classList.add('pv-value');

    const p = f.program;
    $('f-program-box').hidden = !p;
    if (p) {
      $('f-program').textContent = programLine(p) + (p.consigne !== null ? ` · consigne du programme ${p.consigne} °C` : '');
      const body = $('f-plan').tBodies[0];
      const base = f.reading ? f.reading.t : f.programAt;
      const running = p.etat !== 'terminé' && p.etat !== 'arrêté';
      body.replaceChildren(...(running ? p.plan : []).map(([secs, sp]) => {
        const tr = el('tr');
        const at = new Date((base + secs) * 1000);
        tr.append(el('td', '', secs <= 0 ? 'maintenant' : duration(secs)), el('td', '', `${sp} °C`),
          el('td', '', at.toLocaleTimeString('fr-FR', { hour: '2-digit', minute: '2-digit' })));
        return tr;
      }));
      $('f-plan').hidden = !running || !p.plan.length;
    }

    const alarms = [...f.alarms.values()];
    $('f-alarms').hidden = !alarms.length;
    $('f-alarms-none').hidden = alarms.length > 0;
    $('f-alarms').tBodies[0].replaceChildren(...alarms.map((a) => {
      const tr = el('tr', a.state === 'normal' ? '' : 'alarm-up');
      tr.dataset.kind = a.kind;
      tr.dataset.state = a.state;
      const value = a.current !== null ? a.current : a.value;
      tr.append(el('td', '', alarmName(a)), el('td', '', alarmStates[a.state] + (a.session ? ` (${a.session})` : '')),
        el('td', '', a.priority === null ? '—' : String(a.priority)), el('td', '', fmt(value)),
        el('td', '', fmt(a.threshold)), el('td', '', a.since ? hhmmss(a.since) : '—'));
      return tr;
    }));

    const events = f.events.slice().reverse();
    $('f-events-none').hidden = events.length > 0;
    $('f-events').replaceChildren(...events.map((e) => {
      const li = el('li');
      li.append(el('span', 'time', hhmmss(e.time) + ' '), el('span', 'kind', (e.kind || '') + ' '), el('span', 'text', e.text));
      return li;
    }));
    drawChart(f);
  }

  function draw() {
    drawQueued = false;
    if (!state.settings) return;
    const ig = $('ignored');
    ig.hidden = state.ignored === 0;
    ig.textContent = `${state.ignored} message${state.ignored > 1 ? 's' : ''} ignoré${state.ignored > 1 ? 's' : ''}`;
    ig.title = state.lastIgnored;
    const four = state.settings.four;
    const f = four ? state.furnaces.get(four) : null;
    $('overview').hidden = !!four;
    $('furnace').hidden = !four;
    if (four) {
      if (f) drawFurnace(f);
      else $('f-name').textContent = `${four} (rien de publié pour l’instant)`;
    } else {
      drawOverview();
      if (chart) { chart.destroy(); chart = null; chartFor = ''; }
    }
    const now = Date.now();
    for (const g of state.furnaces.values()) {
      if (!g.pendingShow) continue;
      stats.shown.push({ four: g.id, cycle: g.pendingShow.cycle, pv: g.pendingShow.pv, receivedAt: g.pendingShow.receivedAt, shownAt: now });
      if (stats.shown.length > 500) stats.shown.shift();
      g.pendingShow = null;
    }
  }

  // --- The address ------------------------------------------------------

  function fromAddress() {
    const hash = decodeURIComponent(location.hash.slice(1));
    const s = hash ? parseAddress(hash) : null;
    if (!s) {
      state.settings = null;
      if (client) { client.removeAllListeners(); client.end(true); client = null; }
      say(hash ? 'Adresse incorrecte : elle doit être …/index.html#ws://hôte:port/préfixe' : 'Pas encore connecté', false);
      return showLogin(null, hash ? `Adresse incorrecte : « ${hash} »` : '');
    }
    const before = state.settings;
    state.settings = s;
    const same = before && before.url === s.url && before.user === s.user && before.prefix === s.prefix;
    if (!same) {
      state.furnaces.clear();
      state.statuses.clear();
      state.ignored = 0;
      attempts = 0;
      if (s.user && !sessionStorage.getItem(passwordKey(s))) {
        say('Mot de passe demandé', false);
        showLogin(s, '');
        return;
      }
      $('login').hidden = true;
      connect();
    }
    if (chart) { chart.destroy(); chart = null; chartFor = ''; }
    document.title = s.four ? `${s.four} · kolvane` : 'kolvane · fours';
    $('home').href = addressOf(s, null);
    $('back').href = addressOf(s, null);
    schedule();
  }

  window.addEventListener('hashchange', fromAddress);
  window.addEventListener('resize', schedule);
  setInterval(schedule, 1000); // tiles turn grey without any message
  window.kolvane = { state, stats }; // read by the browser tests
  fromAddress();
})();
