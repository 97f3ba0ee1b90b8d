// lensd's page: the live picture and the panel's controls. Every control sends an
// operator-language line over the WebSocket; every state the service pushes sets the controls,
// so operators on several pages see each other's changes.
'use strict';

const HOLD_EVERY_MS = 100; // the service stops a drive 300 ms after its last hold
const RECONNECT_MS = 1000;
const $ = (id) => document.getElementById(id);

// The panel's lists, row by row, with the row it starts on.
const LISTS = {
  'zoom-speed': [range(1, 15), 3],
  'focus-speed': [range(1, 15), 3],
  'exposure-shutter': [range(0, 7).map((n) => ['Setting ' + n, n]), 0],
  'video-mode': [range(0, 3).map((n) => ['Mode ' + n, n]), 3],
  'aperture': [range(0, 3).map((n) => ['Level ' + n, n]), 2],
  'stabilizer-level': [range(0, 3).map((n) => ['Level ' + n, n]), 2],
  'stabilizer-filter': [range(0, 3).map((n) => ['Filter ' + n, n]), 2],
};

// The service's mode codes, for a state that gives numbers rather than the language's words.
const FOCUS_WORDS = ['auto', 'manual', 'other'];
const WB_WORDS = ['auto', 'push', 'manual'];
const ZOOM_POSITIONING = 2;

const onOff = (on) => (on ? 'on' : 'off');

// Each control: the told member it shows, the event that sends, and the line it sends.
const CONTROLS = [
  {id: 'focus-mode', told: 'focusMode', words: FOCUS_WORDS, send: (v) => `focus ${v}`},
  {id: 'wb-mode', told: 'whiteBalanceMode', words: WB_WORDS, send: (v) => `wb ${v}`},
  {id: 'wb-red', told: 'redGain', send: (v) => `wb --red ${v}`},
  {id: 'wb-blue', told: 'blueGain', send: (v) => `wb --blue ${v}`},
  {id: 'exposure-manual', told: 'exposureMode', checkedWhen: 'manual',
    send: (on) => `exposure ${on ? 'manual' : 'auto'}`},
  {id: 'exposure-gain', told: 'exposureGain', send: (v) => `exposure --gain ${v}`},
  {id: 'exposure-iris', told: 'iris', send: (v) => `exposure --iris ${v}`},
  {id: 'exposure-shutter', told: 'shutter', send: (v) => `exposure --shutter ${v}`},
  {id: 'wdr-on', told: 'wideDynamicRange', send: (on) => `wdr ${onOff(on)}`},
  {id: 'wdr-level', told: 'wdrLevel', send: (v) => `wdr ${v}`},
  {id: 'dnr-on', told: 'noiseReduction', send: (on) => `dnr ${onOff(on)}`},
  {id: 'dnr-level', told: 'dnrLevel', send: (v) => `dnr ${v}`},
  {id: 'video-mode', told: 'videoMode', send: (v) => `video-mode ${v}`},
  {id: 'aperture', told: 'apertureGain', send: (v) => `aperture ${v}`},
  {id: 'mirror', told: 'mirror', send: (on) => `mirror ${onOff(on)}`},
  {id: 'flip', told: 'flip', send: (on) => `flip ${onOff(on)}`},
  {id: 'freeze', told: 'freeze', send: (on) => `freeze ${onOff(on)}`},
  {id: 'stabilizer-on', told: 'stabilizer', send: (on) => `stabilizer ${onOff(on)}`},
  {id: 'stabilizer-level', told: 'stabilizerLevel', send: (v) => `stabilizer --level ${v}`},
  {id: 'stabilizer-filter', told: 'stabilizerFilter', send: (v) => `stabilizer --filter ${v}`},
  // Chosen here, sent with the next drive.
  {id: 'zoom-speed', told: 'zoomSpeed'},
  {id: 'focus-speed', told: 'focusSpeed'},
  // Shown here, sent by "Go to position".
  {id: 'zoom-position', told: 'zoomPosition'},
];

// Which controls a choice makes live, as the panel greys them.
const SENSITIVITY = [
  [() => $('zoom-mode').value === String(ZOOM_POSITIONING), ['zoom-position', 'zoom-go'],
    ['zoom-in', 'zoom-out', 'zoom-stop', 'zoom-speed']],
  [() => $('focus-mode').value === 'manual', ['focus-wide', 'focus-tele', 'focus-stop', 'focus-speed']],
  [() => $('wb-mode').value === 'push', ['wb-push']],
  [() => $('wb-mode').value === 'manual', ['wb-red', 'wb-blue']],
  [() => $('exposure-manual').checked, ['exposure-gain', 'exposure-iris', 'exposure-shutter']],
  [() => $('wdr-on').checked, ['wdr-level']],
  [() => $('dnr-on').checked, ['dnr-level']],
  [() => $('stabilizer-on').checked, ['stabilizer-level', 'stabilizer-filter']],
];

// lensctl keys' table; a drive key holds its drive while it is down.
const KEYS = {
  i: ['drive', 'zoom', 'in'], arrowup: ['drive', 'zoom', 'in'],
  o: ['drive', 'zoom', 'out'], arrowdown: ['drive', 'zoom', 'out'],
  f: ['drive', 'focus', 'tele'], arrowright: ['drive', 'focus', 'tele'],
  n: ['drive', 'focus', 'wide'], arrowleft: ['drive', 'focus', 'wide'],
  '+': ['speed', 1], '=': ['speed', 1], '-': ['speed', -1], '_': ['speed', -1],
  ' ': ['stopAll'],
  m: ['toggle', 'mirror'], v: ['toggle', 'flip'], z: ['toggle', 'freeze'],
  w: ['line', 'wb push'],
  '?': ['help'],
};

const page = {
  socket: null,
  connected: false,
  lostConnection: false,
  role: sessionStorage.getItem('lensd-role') || 'operator',
  loggedIn: sessionStorage.getItem('lensd-role') !== null,
  told: {},
  capture: null,
  streaming: false,
  presets: [],
  drives: {zoom: null, focus: null}, // what holds each drive: 'pointer' or a key's code
  holdTimer: 0,
  sentAt: 0,
  messageTimer: 0,
};

function range(from, to) {
  return Array.from({length: to - from + 1}, (_, i) => from + i);
}

function el(tag, attributes = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  e.append(...children);
  return e;
}

function say(text, isError = true) {
  const m = $('message');
  m.textContent = text;
  m.classList.toggle('error', isError);
  clearTimeout(page.messageTimer);
  page.messageTimer = setTimeout(() => (m.textContent = ''), 6000);
}

// ---- The service ----------------------------------------------------------------------------

function command(script) {
  if (page.role !== 'operator') {
    say('This login may watch but not command.');
    return;
  }
  if (!page.connected) {
    say('Not connected to the camera: the command was not sent.');
    return;
  }
  page.sentAt = performance.now();
  page.socket.send(JSON.stringify({type: 'command', script}));
}

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const socket = new WebSocket(`${scheme}//${location.host}/ws`);
  page.socket = socket;
  socket.onopen = () => {
    page.connected = true;
    $('link').textContent = '';
    if (page.lostConnection) restartPicture(); // the old stream went with the old connection
  };
  socket.onmessage = (event) => {
    let message;
    try {
      message = JSON.parse(event.data);
    } catch {
      return;
    }
    if (message.type === 'state') applyState(message);
    else if (message.type === 'result') showResult(message);
    else if (message.type === 'error') showRefusal(message.message || 'refused');
  };
  socket.onclose = () => {
    page.connected = false;
    page.lostConnection = true;
    releaseDrives(false);
    $('link').textContent = 'reconnecting…';
    setTimeout(reconnect, RECONNECT_MS);
  };
}

// A closed socket may mean the session ended (a restart forgets sessions): ask before retrying.
async function reconnect() {
  try {
    const response = await fetch('/api/v1/state', {cache: 'no-store'});
    if (response.status === 401) {
      showLogin('');
      return;
    }
  } catch {
    // the service is away: keep trying
  }
  connect();
}

function showResult(result) {
  if (result.cancelled) return; // a newer line from this page took its place
  if (result.error) {
    say(result.command ? `${result.command}: ${result.error}` : result.error);
    applyTold(page.told, true);
    return;
  }
  $('latency').textContent = `command ${Math.round(performance.now() - page.sentAt)} ms`;
}

function showRefusal(text) {
  if (/operator/i.test(text)) setRole('viewer');
  say(text);
  applyTold(page.told, true);
}

// ---- The state ------------------------------------------------------------------------------

function applyState(state) {
  if (state.role) setRole(state.role);
  showCapture(state.capture || {});
  applyTold(state.told || {}, false);
  if (Array.isArray(state.presets)) showPresets(state.presets);
}

const NO_SIGNAL = {
  starting: 'Starting the camera…',
  absent: 'No signal: there is no camera',
  busy: 'No signal: another program has the camera',
  unplugged: 'No signal: the camera was unplugged',
  failed: 'No signal: the camera failed',
};

function showCapture(capture) {
  const streaming = capture.state === 'streaming';
  const box = $('no-signal');
  box.hidden = streaming;
  if (!streaming) {
    const why = NO_SIGNAL[capture.state] || 'No signal';
    box.textContent = capture.detail ? `${why} (${capture.detail}). Trying again…` : `${why}. Trying again…`;
  }
  if (streaming && !page.streaming) restartPicture();
  page.streaming = streaming;
  const parts = [];
  if (capture.width) parts.push(`${capture.width}×${capture.height}`);
  if (capture.fps) parts.push(`${Number(capture.fps).toFixed(1)} fps`);
  if (capture.latencyMs !== undefined) parts.push(`latency ${Math.round(capture.latencyMs)} ms`);
  $('readout').textContent = parts.join(' · ') || capture.state || '';
}

function restartPicture() {
  // A new URL each time: the browser would otherwise keep the ended stream's last frame.
  $('picture').src = `/stream.mjpg?t=${Date.now()}`;
}

function wordOf(control, value) {
  return typeof value === 'number' && control.words ? control.words[value] : value;
}

// Sets the controls from what the module was told; a member changes a control only when it
// changed (or when forced, after a refusal), so nobody's choice in progress is overwritten.
function applyTold(told, force) {
  const before = force ? {} : page.told;
  for (const control of CONTROLS) {
    const value = told[control.told];
    if (value === null || value === undefined || value === before[control.told]) continue;
    const input = $(control.id);
    if (input.type === 'checkbox') {
      input.checked = control.checkedWhen ? value === control.checkedWhen : Boolean(value);
    } else if (!(input.type === 'range' && input.dataset.dragging)) {
      input.value = String(wordOf(control, value));
    }
    showValue(input);
  }
  const zoomMode = told.zoomMode;
  if (zoomMode !== undefined && zoomMode !== null && zoomMode !== before.zoomMode) {
    const positioning = zoomMode === ZOOM_POSITIONING || zoomMode === 'positioning';
    const mode = $('zoom-mode');
    if (positioning) mode.value = String(ZOOM_POSITIONING);
    else if (mode.value === String(ZOOM_POSITIONING)) mode.value = '0';
  }
  for (const [drive, way, back] of [['zoom', 'in', 'out'], ['focus', 'tele', 'wide']]) {
    const moving = told[drive + 'Drive'] || 0;
    $(`${drive}-${way}`).classList.toggle('moving', moving > 0);
    $(`${drive}-${back}`).classList.toggle('moving', moving < 0);
  }
  page.told = told;
  updateSensitivity();
}

function updateSensitivity() {
  const operator = page.role === 'operator';
  for (const control of document.querySelectorAll('#controls :is(input, select, button)')) {
    control.disabled = !operator;
  }
  $('snapshot').disabled = false;
  if (!operator) return;
  for (const [live, when, otherwise = []] of SENSITIVITY) {
    const on = live();
    for (const id of when) $(id).disabled = !on;
    for (const id of otherwise) $(id).disabled = on;
  }
}

function setRole(role) {
  if (role === page.role) return;
  page.role = role;
  sessionStorage.setItem('lensd-role', role);
  document.body.classList.toggle('viewer', role !== 'operator');
  updateSensitivity();
}

function showValue(input) {
  const out = input.parentElement.querySelector('output');
  if (!out) return;
  const v = Number(input.value);
  if (input.dataset.readout === 'zoom') out.value = String(v > 16370 ? 320 : Math.floor(v / 51) || 1);
  else if (input.dataset.readout === 'iris') out.value = String(v === 0 ? 0 : v + 4);
  else out.value = String(v);
}

// ---- Drives: held like a joystick -------------------------------------------------------------

function startDrive(drive, way, holder) {
  if (page.role !== 'operator' || page.drives[drive] !== null) return;
  page.drives[drive] = holder;
  command(`${drive} ${way} --speed ${$(drive + '-speed').value}`);
  if (!page.holdTimer) {
    page.holdTimer = setInterval(() => {
      if (page.connected) page.socket.send('{"type":"hold"}');
    }, HOLD_EVERY_MS);
  }
}

function stopDrive(drive, holder) {
  if (page.drives[drive] === null || (holder && page.drives[drive] !== holder)) return;
  page.drives[drive] = null;
  command(`${drive} stop`);
  if (page.drives.zoom === null && page.drives.focus === null) {
    clearInterval(page.holdTimer);
    page.holdTimer = 0;
  }
}

// Stops what this page holds; without the socket the service's lease stops it anyway.
function releaseDrives(send = true) {
  for (const drive of ['zoom', 'focus']) {
    if (send) stopDrive(drive);
    else page.drives[drive] = null;
  }
  if (!send) {
    clearInterval(page.holdTimer);
    page.holdTimer = 0;
  }
}

function wireDriveButton(button) {
  const {drive, way} = button.dataset;
  button.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || button.disabled) return;
    e.preventDefault(); // no text selection or focus ring on a long press
    startDrive(drive, way, 'pointer');
  });
  for (const end of ['pointerup', 'pointerleave', 'pointercancel']) {
    button.addEventListener(end, () => stopDrive(drive, 'pointer'));
  }
  button.addEventListener('contextmenu', (e) => e.preventDefault());
  button.addEventListener('keydown', (e) => {
    if ((e.key === ' ' || e.key === 'Enter') && !e.repeat) startDrive(drive, way, 'button-key');
    if (e.key === ' ' || e.key === 'Enter') e.preventDefault();
  });
  button.addEventListener('keyup', (e) => {
    if (e.key === ' ' || e.key === 'Enter') stopDrive(drive, 'button-key');
  });
  button.addEventListener('blur', () => stopDrive(drive, 'button-key'));
}

// ---- Keys -----------------------------------------------------------------------------------

function typingInto(target) {
  return target instanceof HTMLElement &&
    (target.isContentEditable || ['INPUT', 'SELECT', 'TEXTAREA'].includes(target.tagName));
}

function onKeyDown(e) {
  if ($('keys').open) {
    if (e.key === '?') $('keys').close();
    return;
  }
  if (e.ctrlKey || e.altKey || e.metaKey || typingInto(e.target)) return;
  const key = e.key.toLowerCase();
  if (e.target instanceof HTMLButtonElement && (key === ' ' || key === 'enter')) return;
  if (/^[1-9]$/.test(key)) {
    e.preventDefault();
    if (!e.repeat) recallSlot(Number(key));
    return;
  }
  const action = KEYS[key];
  if (!action) return;
  e.preventDefault();
  if (e.repeat) return;
  const [kind, a, b] = action;
  if (kind === 'drive') startDrive(a, b, 'key:' + e.code);
  else if (kind === 'speed') changeSpeed(a);
  else if (kind === 'stopAll') stopAll();
  else if (kind === 'toggle') command(`${a} ${onOff(!$(a).checked)}`);
  else if (kind === 'line') command(a);
  else if (kind === 'help') $('keys').showModal();
}

function onKeyUp(e) {
  for (const drive of ['zoom', 'focus']) stopDrive(drive, 'key:' + e.code);
}

function changeSpeed(step) {
  let speed = 0;
  for (const id of ['zoom-speed', 'focus-speed']) {
    const select = $(id);
    speed = Math.min(15, Math.max(1, Number(select.value) + step));
    select.value = String(speed);
  }
  say(`speed ${speed}`, false);
}

function stopAll() {
  page.drives.zoom = page.drives.focus = null;
  clearInterval(page.holdTimer);
  page.holdTimer = 0;
  command('zoom stop\nfocus stop');
}

// ---- Presets --------------------------------------------------------------------------------

const presetPath = (name) => '/api/v1/presets/' + encodeURIComponent(name);

async function presetRequest(method, path, body) {
  const options = {method, headers: {}};
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  let answer = {};
  try {
    answer = await response.json();
  } catch {
    // 204 and the like carry no body
  }
  if (!response.ok) {
    say(answer.error || `the service answered ${response.status}`);
    return null;
  }
  return answer;
}

async function loadPresets() {
  const answer = await presetRequest('GET', '/api/v1/presets');
  if (answer && Array.isArray(answer.presets)) showPresets(answer.presets);
}

function showPresets(presets, force = false) {
  const same = JSON.stringify(presets) === JSON.stringify(page.presets);
  page.presets = presets;
  const list = $('preset-list');
  // Redrawn only on a change, and not under a rename: a focused button keeps its focus.
  if ((same && !force) || list.querySelector('input')) return;
  list.replaceChildren(...presets.map((p) => {
    const recall = el('button', {type: 'button', class: 'recall'});
    if (p.slot) {
      recall.append(el('kbd', {'aria-hidden': 'true'}, String(p.slot)));
      recall.setAttribute('aria-keyshortcuts', String(p.slot));
    }
    recall.append(p.name);
    recall.addEventListener('click', () => recallPreset(p.name));
    const rename = el('button', {type: 'button', 'aria-label': `Rename ${p.name}`}, 'Rename');
    rename.addEventListener('click', () => startRename(rename.parentElement, p.name));
    const remove = el('button', {type: 'button', 'aria-label': `Delete ${p.name}`}, 'Delete');
    remove.addEventListener('click', () => deletePreset(p.name));
    return el('li', {}, recall, rename, remove);
  }));
  $('no-presets').hidden = presets.length > 0;
  updateSensitivity();
}

function recallSlot(slot) {
  const preset = page.presets.find((p) => p.slot === slot);
  if (preset) recallPreset(preset.name);
  else say(`No preset in slot ${slot}.`);
}

async function recallPreset(name) {
  if (page.role !== 'operator') return say('This login may watch but not command.');
  const answer = await presetRequest('POST', presetPath(name) + '/recall');
  if (answer) say(`Recalled ${name}.`, false);
}

async function savePreset(e) {
  e.preventDefault();
  const input = $('preset-name');
  if (!input.reportValidity()) return;
  const name = input.value;
  if (await presetRequest('PUT', presetPath(name))) {
    input.value = '';
    say(`Saved ${name}.`, false);
    loadPresets();
  }
}

function startRename(item, name) {
  const form = el('form', {class: 'rename'});
  const input = el('input', {'aria-label': `New name for ${name}`, value: name, maxlength: '32',
    pattern: '[A-Za-z0-9_\\-]{1,32}', required: '', autocapitalize: 'none'});
  const ok = el('button', {type: 'submit'}, 'Rename');
  const cancel = el('button', {type: 'button'}, 'Cancel');
  const done = () => {
    form.remove();
    showPresets(page.presets, true);
  };
  form.append(input, ok, cancel);
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (!input.reportValidity()) return;
    const renamed = input.value === name || await presetRequest('PATCH', presetPath(name), {name: input.value});
    done();
    if (renamed) loadPresets();
  });
  cancel.addEventListener('click', done);
  input.addEventListener('keydown', (e) => e.key === 'Escape' && done());
  item.replaceChildren(form);
  input.focus();
  input.select();
}

async function deletePreset(name) {
  if (!confirm(`Delete the preset ${name}?`)) return;
  if (await presetRequest('DELETE', presetPath(name))) loadPresets();
}

// ---- Snapshot -------------------------------------------------------------------------------

async function snapshot() {
  const response = await fetch('/snapshot.jpg', {cache: 'no-store'});
  if (!response.ok) {
    say(`No snapshot: ${(await response.text()).slice(0, 200)}`);
    return;
  }
  const url = URL.createObjectURL(await response.blob());
  const now = new Date();
  const two = (n) => String(n).padStart(2, '0');
  const stamp = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}_` +
    `${two(now.getHours())}-${two(now.getMinutes())}-${two(now.getSeconds())}`;
  const link = el('a', {href: url, download: `snapshot-${stamp}.jpg`});
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// ---- Login ----------------------------------------------------------------------------------

function showLogin(error) {
  $('app').hidden = true;
  $('login').hidden = false;
  $('login-error').textContent = error;
  $('login-user').focus();
}

async function logIn(e) {
  e.preventDefault();
  const body = {user: $('login-user').value, password: $('login-password').value};
  const response = await fetch('/api/v1/login', {
    method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)});
  $('login-password').value = '';
  if (response.status === 429) {
    const wait = response.headers.get('Retry-After') || 'a few';
    return showLogin(`Too many failed tries: wait ${wait} s and try again.`);
  }
  if (!response.ok) return showLogin('Wrong user or password.');
  const who = await response.json();
  page.loggedIn = true;
  page.role = '';
  setRole(who.role);
  start();
}

async function logOut() {
  await fetch('/api/v1/logout', {method: 'POST'});
  sessionStorage.removeItem('lensd-role');
  location.reload();
}

// ---- Start ----------------------------------------------------------------------------------

function start() {
  $('login').hidden = true;
  $('app').hidden = false;
  $('logout').hidden = !page.loggedIn;
  document.body.classList.toggle('viewer', page.role !== 'operator');
  updateSensitivity();
  restartPicture(); // at once: the first picture need not wait for the socket
  loadPresets();
  connect();
}

function wire() {
  for (const [id, [rows, chosen]] of Object.entries(LISTS)) {
    $(id).replaceChildren(...rows.map((row) => {
      const [label, value] = Array.isArray(row) ? row : [String(row), row];
      return el('option', {value: String(value)}, label);
    }));
    $(id).value = String(chosen);
  }
  for (const control of CONTROLS) {
    const input = $(control.id);
    if (input.type === 'range') {
      input.addEventListener('input', () => showValue(input));
      input.addEventListener('pointerdown', () => (input.dataset.dragging = '1'));
    }
    input.addEventListener('change', () => {
      delete input.dataset.dragging;
      updateSensitivity();
      if (control.send) command(control.send(input.type === 'checkbox' ? input.checked : input.value));
    });
  }
  $('zoom-mode').addEventListener('change', updateSensitivity);
  for (const button of document.querySelectorAll('[data-drive]')) wireDriveButton(button);
  for (const button of document.querySelectorAll('[data-stop]')) {
    button.addEventListener('click', () => {
      page.drives[button.dataset.stop] = null;
      command(`${button.dataset.stop} stop`);
    });
  }
  $('zoom-go').addEventListener('click', () => command(`zoom to ${$('zoom-position').value}`));
  $('wb-push').addEventListener('click', () => command('wb push'));
  $('snapshot').addEventListener('click', snapshot);
  $('show-keys').addEventListener('click', () => $('keys').showModal());
  $('logout').addEventListener('click', logOut);
  $('login').addEventListener('submit', logIn);
  $('preset-save').addEventListener('submit', savePreset);
  $('picture').addEventListener('error', () => setTimeout(restartPicture, RECONNECT_MS));
  document.addEventListener('keydown', onKeyDown);
  document.addEventListener('keyup', onKeyUp);
  // A page hidden or left keeps nothing moving.
  window.addEventListener('blur', () => releaseDrives());
  document.addEventListener('visibilitychange', () => document.hidden && releaseDrives());
  window.addEventListener('pagehide', () => releaseDrives());
}

async function boot() {
  wire();
  const response = await fetch('/api/v1/state', {cache: 'no-store'}).catch(() => null);
  if (response && response.status === 401) return showLogin('');
  if (response && response.ok) applyState(await response.json());
  start();
}

boot();
