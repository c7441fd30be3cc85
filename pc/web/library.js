// SPDX-License-Identifier: GPL-3.0-or-later
// The imports of every instance (see imports.h): each hands the call to the
// page's host, which the page passes in as Module.zm when it makes the
// instance (web/site/host.js).
mergeInto(LibraryManager.library, {
  zm_wait: function (word, seen, timeout) {
    return Asyncify.handleAsync(function () { return Module.zm.wait(Module, word, seen, timeout); });
  },
  zm_sleep: function (ms) {
    return Asyncify.handleAsync(function () { return Module.zm.sleep(Module, ms); });
  },
  zm_wait_child: function (pid) {
    return Asyncify.handleAsync(function () { return Module.zm.wait_child(Module, pid); });
  },
  zm_wake: function (word) { Module.zm.wake(Module, word); },
  zm_self: function () { return Module.zm.self(Module); },
  zm_alive: function (pid) { return Module.zm.alive(pid) ? 1 : 0; },
  zm_random: function () { return crypto.getRandomValues(new Uint32Array(1))[0]; },
  zm_spawn: function (path, argv, envp) {
    function strings(p) {
      var out = [];
      for (; p && HEAPU32[p >> 2]; p += 4) out.push(UTF8ToString(HEAPU32[p >> 2]));
      return out;
    }
    return Module.zm.spawn(Module, UTF8ToString(path), strings(argv), strings(envp));
  },
});
