// SPDX-License-Identifier: GPL-3.0-or-later
// The browser's host. Every program of the issue is a WebAssembly instance of
// its own; only one runs at a time, the others wait (suspended) for a child.
// The PC is the project's own code in every instance, in a block of the
// instance's memory; whenever a program stops to wait (a key, a child, the
// clock), its block is copied into the host instance (bin/pchost), which
// draws it, takes the keys typed meanwhile, and is copied back before the
// program goes on. The issue's files live here (`disk`) and are copied into
// every instance's file system, and what a program wrote is copied back.

const cursor_phase_ms = 8000 / 70.086;  // the VGA's cursor: 8 frames on, 8 off
const blink_phase_ms = 16000 / 70.086;  // blinking text: 16 frames on, 16 off
const issue_dir = '/issue';
const crash_signal = 11;  // a program that traps ends as one killed by SIGSEGV
const no_key = 0xffff, break_key = 0xfffe;

const status_line = document.getElementById('status');
const canvas = document.getElementById('screen');
const context = canvas.getContext('2d', {alpha: false});

function say(text) { status_line.textContent = text; }

// Fetched and compiled once per program, instantiated for every run.
const modules = new Map();
function load_module(name) {
  if (!modules.has(name)) {
    const loading = Promise.all([
      import(`./bin/${name}.js`).then((m) => m.default),
      fetch(`bin/${name}.wasm`).then((r) => {
        if (!r.ok) throw new Error(`bin/${name}.wasm: ${r.status} ${r.statusText}`);
        return r.arrayBuffer();
      }).then((bytes) => WebAssembly.compile(bytes)),
    ]);
    loading.catch(() => modules.delete(name));  // the next start tries again
    modules.set(name, loading);
  }
  return modules.get(name);
}

async function instantiate(name, bus, extra = {}) {
  const [factory, compiled] = await load_module(name);
  return factory({
    zm: bus,
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance, compiled));
      return {};
    },
    print: (line) => console.log(`${name}: ${line}`),
    printErr: (line) => console.warn(`${name}: ${line}`),
    ...extra,
  });
}

class page_host {
  constructor(manifest, disk) {
    this.programs = manifest.programs;  // the name a program is started by -> its module
    this.disk = disk;                   // file name -> {data, version}
    this.next_pid = 2;                  // 1 is the host
    this.live = new Set([1]);
    this.children = new Map();          // started, not yet waited for
    this.sleeper = null;                // the running program's wait: {offset, resolve}
    this.held = [];                     // keys typed while the buffer is full: {word, pasted}
    this.idle_count = 0;
    this.idle_waiters = [];
    this.ended = null;                  // the first program's exit code
    this.drawn_seq = -1;
    this.drawn_phase = -1;
    this.pinned = false;
    this.marks = {};
    this.frames = 0;  // drawn, and bells rung: for tests
    this.bells = 0;
    this.bells_seen = 0;
    this.scratch = 0;
  }

  async start() {
    this.pc = await instantiate('pchost', this);
    this.pc_name = this.pc.UTF8ToString(this.pc._zm_host_start());
    this.block = this.pc._zm_block();
    this.block_size = this.pc._zm_block_size();
    this.scratch = this.pc._malloc(256);
    this.frame();
    const asked = new URLSearchParams(location.search).get('baud');
    if (asked !== null) this.set_line_speed(asked);
    const code = await this.run({pid: this.new_pid(), name: 'reader', argv: ['reader'], env: [`ZEPHRIN_PC=${this.pc_name}`]});
    this.ended = code;
    this.frame(true);
    // A reader that stopped has said why already.
    if ((code & 0x7f) === 0) say(`The reader ended with exit code ${code >> 8}.`);
    document.getElementById('again').hidden = false;
    this.notify_idle();
  }

  new_pid() { const pid = this.next_pid++; this.live.add(pid); return pid; }

  // The block of a program's instance and the host's.
  program_block(p) { return p.mod.HEAPU8.subarray(p.block, p.block + this.block_size); }
  copy_out(p) { if (p.block) this.pc.HEAPU8.set(this.program_block(p), this.block); }
  copy_in(p) { if (p.block) p.mod.HEAPU8.set(this.pc.HEAPU8.subarray(this.block, this.block + this.block_size), p.block); }
  host_word(offset) { return this.pc.HEAPU32[(this.block + offset) >> 2]; }

  // A program stopped: the host's block is the PC now.
  yielded(p) {
    this.copy_out(p);
    this.move_keys_in();
    if (this.pc._zm_host_idle()) {
      this.frame();  // at once: the screen is settled
      this.idle_count++;
      if (this.pc._zm_host_mode() === 0x13 && !this.marks.title) this.marks.title = performance.now();
      this.notify_idle();
    } else {
      this.request_frame();
    }
  }

  // --- imports (library.js) ---
  async wait(mod, word, seen, timeout) {
    const p = mod.zm_process;
    const offset = word - p.block;
    this.yielded(p);
    let woken = 1;
    if (this.host_word(offset) === seen) {
      let timer;
      woken = await new Promise((resolve) => {
        this.sleeper = {offset, resolve};
        if (timeout >= 0) timer = setTimeout(() => resolve(0), timeout);
      });
      clearTimeout(timer);
      this.sleeper = null;
    }
    this.copy_in(p);
    return woken;
  }

  wake(mod, word) {
    if (mod !== this.pc || !this.sleeper || word - this.block !== this.sleeper.offset) return;
    this.sleeper.resolve(1);  // goes on once this event is handled: never inside another instance's call
  }

  async sleep(mod, ms) {
    const p = mod.zm_process;
    this.yielded(p);
    await new Promise((resolve) => setTimeout(resolve, ms));
    this.copy_in(p);
  }

  self(mod) { return mod === this.pc ? 1 : mod.zm_process.pid; }
  alive(pid) { return this.live.has(pid); }

  spawn(mod, path, argv, env) {
    const name = path.replace(/^(\.\/)+/, '');
    const module = this.programs[name];
    if (!module) return 0;
    const pid = this.new_pid();
    this.children.set(pid, {pid, name, module, argv, env, parent: mod.zm_process});
    return pid;
  }

  async wait_child(mod, pid) {
    const parent = mod.zm_process;
    const child = this.children.get(pid);
    if (!child || child.parent !== parent) return -1;
    this.children.delete(pid);
    this.copy_out(parent);
    const status = await this.run(child);
    this.copy_in(parent);
    this.files_in(parent);
    return status;
  }

  // --- a program's run, from its instance's start to its end: its wait status ---
  async run(p) {
    p.module = p.module || p.name;
    p.versions = new Map();
    let status;
    try {
      p.mod = await instantiate(p.module, this, {
        noInitialRun: true,
        preRun: [(mod) => {
          mod.FS.mkdir(issue_dir);
          mod.FS.chdir(issue_dir);
          for (const v of Object.keys(mod.ENV)) mod.ENV[v] = undefined;
          for (const e of p.env) {
            const eq = e.indexOf('=');
            if (eq > 0) mod.ENV[e.slice(0, eq)] = e.slice(eq + 1);
          }
        }],
      });
      p.mod.zm_process = p;
      this.files_in(p);
      if (p.mod._zm_block_size() !== this.block_size) throw new Error('a PC of another layout');
      p.block = p.mod._zm_block();
      this.copy_in(p);
      p.mod._zm_block_adopt();
      status = (await this.call_main(p)) << 8;
    } catch (e) {
      if (e && e.name === 'ExitStatus') {
        status = (e.status & 255) << 8;
      } else {
        status = crash_signal;
        say(`${p.name} stopped: ${e && e.message ? e.message : e}`);
        console.warn(p.name, e);
      }
    }
    this.live.delete(p.pid);
    if (p.mod) {
      this.copy_out(p);
      this.files_out(p);
    }
    this.move_keys_in();
    this.request_frame();
    if (p.name === 'quor.exe') this.offer_download('QUORVEL.APP');
    return status;
  }

  call_main(p) {
    const m = p.mod;
    const argv = m._malloc(4 * (p.argv.length + 1));
    p.argv.forEach((a, i) => {
      const n = m.lengthBytesUTF8(a) + 1;
      const s = m._malloc(n);
      m.stringToUTF8(a, s, n);
      m.HEAPU32[(argv >> 2) + i] = s;
    });
    m.HEAPU32[(argv >> 2) + p.argv.length] = 0;
    return m.ccall('main', 'number', ['number', 'number'], [p.argv.length, argv], {async: true});
  }

  // --- files: every program sees the issue's files and what others wrote ---
  files_in(p) {
    const fs = p.mod.FS;
    for (const [name, f] of this.disk) {
      if (p.versions.get(name) === f.version) continue;
      fs.writeFile(`${issue_dir}/${name}`, f.data);
      p.versions.set(name, f.version);
    }
    for (const name of [...p.versions.keys()])
      if (!this.disk.has(name)) {
        try { fs.unlink(`${issue_dir}/${name}`); } catch (e) { /* gone already */ }
        p.versions.delete(name);
      }
  }

  files_out(p) {
    const fs = p.mod.FS;
    const seen = new Set();
    for (const name of fs.readdir(issue_dir)) {
      const path = `${issue_dir}/${name}`;
      if (name === '.' || name === '..' || !fs.isFile(fs.stat(path).mode)) continue;
      seen.add(name);
      const data = fs.readFile(path);
      const f = this.disk.get(name);
      if (f && same_bytes(f.data, data)) continue;
      this.disk.set(name, {data, version: (f ? f.version : 0) + 1});
    }
    for (const name of [...this.disk.keys()]) if (!seen.has(name)) this.disk.delete(name);
  }

  offer_download(name) {
    const f = this.disk.get(name);
    if (!f) return;
    const link = document.getElementById('download');
    if (link.href) URL.revokeObjectURL(link.href);
    link.href = URL.createObjectURL(new Blob([f.data], {type: 'application/octet-stream'}));
    link.download = name;
    link.textContent = `Download ${name}`;
    link.hidden = false;
  }

  // --- keys: held while the PC's buffer is full, moved in as programs take them ---
  key(word, pasted = false) {
    if (word === no_key) return;
    if (word === break_key) return this.ctrl_break();
    this.held.push({word, pasted});
    this.move_keys_in();
  }

  ctrl_break() {
    this.held = this.held.filter((k) => !k.pasted);
    this.pc._zm_host_break();
    this.request_frame();
  }

  move_keys_in() {
    while (this.held.length && this.pc._zm_host_offer(this.held[0].word)) this.held.shift();
  }

  string(text) {
    const n = Math.min(this.pc.lengthBytesUTF8(text) + 1, 256);
    this.pc.stringToUTF8(text, this.scratch, n);
    return this.scratch;
  }

  key_event(e) {
    // A dead key, an input method's key or one the browser cannot name types
    // nothing itself: the character it makes comes with a later event.
    if (e.key === 'Dead' || e.key === 'Process' || e.key === 'Unidentified') return no_key;
    const chars = [...e.key];
    const text = chars.length === 1 ? chars[0].codePointAt(0) : 0;
    // AltGr (reported as Ctrl+Alt on some systems) only chooses the character.
    const altgr = e.getModifierState('AltGraph');
    const mods = (e.shiftKey ? 1 : 0) | (e.ctrlKey && !altgr ? 2 : 0) | (e.altKey && !altgr ? 4 : 0) |
      (e.getModifierState('CapsLock') ? 8 : 0) | (e.getModifierState('NumLock') ? 16 : 0);
    return this.pc._zm_host_key_word(this.string(e.code), text, mods);
  }

  paste(text) {
    text = text.replace(/\r\n/g, '\r');
    for (const ch of text) this.key(this.pc._zm_host_char_word(ch.codePointAt(0)), true);
  }

  named_key(name) { this.key(this.pc._zm_host_named_word(this.string(name))); }

  // --- the line speed: the page's address (?baud=2400) and its menu ---
  set_line_speed(text) {
    const said = this.pc.UTF8ToString(this.pc._zm_host_set_line_speed(this.string(String(text))));
    if (said) say(said);
    const speed = String(this.pc._zm_host_line_speed());
    const menu = document.getElementById('baud');
    if (![...menu.options].some((o) => o.value === speed)) menu.add(new Option(`${speed} bps`, speed));
    menu.value = speed;
    const address = new URL(location.href);
    if (speed === '0') address.searchParams.delete('baud');
    else address.searchParams.set('baud', speed);
    history.replaceState(null, '', address);
  }

  // --- frames ---
  request_frame() {
    if (this.frame_pending) return;
    this.frame_pending = true;
    requestAnimationFrame(() => { this.frame_pending = false; this.frame(); });
  }

  frame(force = false) {
    const now = performance.now();
    const cursor_on = this.pinned || Math.floor(now / cursor_phase_ms) % 2 === 0;
    const blink_on = this.pinned || Math.floor(now / blink_phase_ms) % 2 === 0;
    const seq = this.pc._zm_host_change_seq();
    const blinks = this.pc._zm_host_blinks();
    const phase = ((blinks & 2) && cursor_on ? 2 : 0) | ((blinks & 1) && blink_on ? 1 : 0);
    if (force || seq !== this.drawn_seq || phase !== this.drawn_phase) {
      const pixels = this.pc._zm_host_render(blink_on ? 1 : 0, cursor_on ? 1 : 0);
      const w = this.pc._zm_host_width(), h = this.pc._zm_host_height();
      if (canvas.width !== w || canvas.height !== h) {
        canvas.width = w;
        canvas.height = h;
      }
      const image = new ImageData(new Uint8ClampedArray(this.pc.HEAPU8.buffer, pixels, w * h * 4).slice(), w, h);
      context.putImageData(image, 0, 0);
      this.drawn_seq = seq;
      this.drawn_phase = phase;
      this.frames++;
      const bells = this.pc._zm_host_bell_seq();
      if (bells !== this.bells_seen) {
        this.bells++;
        beep();
      }
      this.bells_seen = bells;
    }
    // Blinking: the next change of phase, only while something blinks.
    clearTimeout(this.blink_timer);
    if (blinks && !this.pinned) {
      const period = blinks & 2 ? cursor_phase_ms : blink_phase_ms;
      this.blink_timer = setTimeout(() => this.request_frame(), period - (now % period) + 1);
    }
  }

  // --- for tests and the benchmark ---
  notify_idle() {
    const waiting = this.idle_waiters;
    this.idle_waiters = [];
    for (const w of waiting) this.when_idle(w.after, w.resolve);
  }

  // Resolves once the PC settles (a program waits for a key with nothing
  // typed ahead) later than settle number `after`, or the run has ended.
  when_idle(after, resolve) {
    if (this.ended !== null || (this.idle_count > after && this.pc._zm_host_idle() && !this.held.length))
      resolve({idle: this.idle_count, ended: this.ended});
    else
      this.idle_waiters.push({after, resolve});
  }

  settled(after) { return new Promise((resolve) => this.when_idle(after, resolve)); }

  screen_text() {
    const p = this.pc._zm_host_text();
    const rows = [];
    for (let r = 0; r < 25; r++) {
      let line = '';
      for (let c = 0; c < 80; c++) line += String.fromCodePoint(this.pc._zm_host_unicode(this.pc.HEAPU8[p + r * 80 + c]));
      rows.push(line);
    }
    return rows;
  }

  // Blinking held in its "on" phase, as a screenshot shows it.
  pin_blink(on) { this.pinned = on; this.frame(true); }
}

// The PC speaker's beep. Browsers allow sound only after the person has
// pressed something, which every bell of the issue follows.
let audio = null;
function beep() {
  try {
    audio = audio || new AudioContext();
    const tone = audio.createOscillator(), level = audio.createGain();
    tone.type = 'square';
    tone.frequency.value = 800;
    level.gain.value = 0.05;
    tone.connect(level).connect(audio.destination);
    tone.start();
    tone.stop(audio.currentTime + 0.12);
  } catch (e) { /* no sound here */ }
}

function same_bytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

async function load_issue() {
  const manifest = await (await fetch('issue.json')).json();
  const disk = new Map();
  await Promise.all(manifest.files.map(async (name) => {
    const r = await fetch(`issue/${encodeURIComponent(name)}`);
    if (!r.ok) throw new Error(`issue/${name}: ${r.status}`);
    disk.set(name, {data: new Uint8Array(await r.arrayBuffer()), version: 1});
  }));
  // The programs are files of the issue too: a program is started by its file's name.
  for (const name of Object.keys(manifest.programs))
    if (!disk.has(name)) disk.set(name, {data: new TextEncoder().encode(`${name}\n`), version: 1});
  return {manifest, disk};
}

function wire(host) {
  const field = document.getElementById('type-field');  // a phone's own keyboard types into it
  // Ctrl+V and Shift+Insert are left to the browser: they paste.
  const paste_keys = (e) => (e.ctrlKey && e.code === 'KeyV') || (e.shiftKey && e.code === 'Insert');
  document.addEventListener('keydown', (e) => {
    if (paste_keys(e) || e.isComposing) return;
    if (e.target === field && [...e.key].length === 1) return;  // its input event types it
    const word = host.key_event(e);
    if (word === no_key) return;
    e.preventDefault();
    host.key(word);
  });
  document.addEventListener('paste', (e) => {
    e.preventDefault();
    host.paste(e.clipboardData.getData('text'));
  });
  // The keys go on to the PC after a click on a button or the download.
  const then_screen = (f) => () => { f(); if (document.activeElement !== field) canvas.focus(); };
  document.getElementById('break').addEventListener('click', then_screen(() => host.ctrl_break()));
  document.getElementById('download').addEventListener('click', () => setTimeout(() => canvas.focus()));
  for (const b of document.querySelectorAll('#touch-keys button'))
    b.addEventListener('click', then_screen(() => host.named_key(b.dataset.key)));
  document.getElementById('keyboard').addEventListener('click', () => field.focus());
  document.getElementById('again').addEventListener('click', () => location.reload());
  const speed = document.getElementById('baud');
  speed.addEventListener('change', then_screen(() => { if (host.pc) host.set_line_speed(speed.value); }));
  field.addEventListener('input', () => {
    host.paste(field.value);
    field.value = '';
  });
  canvas.focus();
}

async function main() {
  say('Loading…');
  // The first two modules load while the issue's files do.
  for (const name of ['pchost', 'reader']) load_module(name).catch(() => {});
  try {
    const {manifest, disk} = await load_issue();
    const host = new page_host(manifest, disk);
    window.zm_host = host;
    wire(host);
    say('Type on the screen. Ctrl+Pause or the button is Ctrl-Break; Ctrl+V pastes.');
    await host.start();
  } catch (e) {
    say(`The issue could not be loaded: ${e && e.message ? e.message : e}`);
    throw e;
  }
}

main();
