// A stand-in for the native side of the page bridge, with the same surface as the shell's `window.__ZZ__`.
// Self-contained (no imports, no outer variables): the browser harness passes it to addInitScript, and the
// unit tests call it directly.
//
// config: {label, platform, replies: {command: {ok: value} | {err: "text"} | {hold: true}}}
// window.__ZZ_FAKE__ then offers: calls, emit(event, payload), set_reply(command, reply), release(command, reply),
// subscriptions(event), calls_of(command), hold_listens, release_listens().
export function install_fake_bridge(config) {
  const cfg = config || {};
  const replies = Object.assign({}, cfg.replies || {});
  const calls = [];
  const subs = new Map();
  const held = [];
  const held_listens = [];
  let next_event_id = 1;
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const settle = (reply, resolve, reject) => {
    if (reply && 'err' in reply) reject(reply.err);
    else resolve(clone(reply ? reply.ok : null) ?? null);
  };
  const subscribe = (args) => {
    const id = next_event_id++;
    subs.set(id, { event: args.event, handler: args.handler });
    return id;
  };

  const fake = {
    calls,
    hold_listens: false,
    set_reply(cmd, reply) {
      replies[cmd] = reply;
    },
    calls_of(cmd) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
    subscriptions(event) {
      return [...subs.values()].filter((s) => s.event === event).length;
    },
    // Delivers an event the way the shell does: once per subscription, by the page's handler id.
    emit(event, payload) {
      let delivered = 0;
      for (const [id, s] of [...subs.entries()]) {
        if (s.event !== event) continue;
        const dispatch = window.__ZZ__ && window.__ZZ__.__dispatch;
        if (typeof dispatch === 'function') {
          dispatch(s.handler, { event, id, payload: clone(payload) });
          delivered++;
        }
      }
      return delivered;
    },
    // Settles the oldest held call of a command, with the given reply or the configured one.
    release(cmd, reply) {
      const i = held.findIndex((h) => h.cmd === cmd);
      if (i < 0) return false;
      const [h] = held.splice(i, 1);
      settle(reply || replies[cmd], h.resolve, h.reject);
      return true;
    },
    release_listens() {
      for (const h of held_listens.splice(0)) h.resolve(subscribe(h.args));
    },
  };

  window.__ZZ__ = {
    label: cfg.label || 'main',
    platform: cfg.platform || 'windows',
    invoke(cmd, args) {
      const a = clone(args || {});
      calls.push({ cmd, args: a });
      if (cmd === 'plugin:event|listen') {
        if (fake.hold_listens) return new Promise((resolve) => held_listens.push({ args: a, resolve }));
        return Promise.resolve(subscribe(a));
      }
      if (cmd === 'plugin:event|unlisten') {
        subs.delete(a.eventId);
        return Promise.resolve(null);
      }
      const reply = replies[cmd];
      if (!reply) return Promise.reject('Command ' + cmd + ' not found');
      if (reply.hold) return new Promise((resolve, reject) => held.push({ cmd, resolve, reject }));
      return new Promise((resolve, reject) => settle(reply, resolve, reject));
    },
  };
  window.__ZZ_FAKE__ = fake;
}
