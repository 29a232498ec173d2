// A stand-in for the history database behind the fake bridge: get_history, get_history_count, get_history_all and
// delete_history answer from an in-page list, as the native commands do (newest first, pages of 50, the search
// as a case-insensitive substring). Self-contained, for page.evaluate; calls are recorded in the fake's list.
//
// config: {records: [{id, text, duration_ms, created_at}], fail: {command: "error text"}}
// window.__ZZ_HISTORY__ then offers: rows (the list, highest id first) and fail (command -> error text).
export function install_fake_history(config) {
  const state = {
    rows: [...(config.records || [])].sort((a, b) => b.id - a.id),
    fail: Object.assign({}, config.fail || {}),
  };
  const host = window.__ZZ__;
  const base = host.invoke.bind(host);
  const clone = (v) => JSON.parse(JSON.stringify(v));
  const matching = (search) =>
    state.rows.filter((r) => !search || r.text.toLowerCase().includes(String(search).toLowerCase()));
  const commands = {
    get_history: (a) => matching(a.search).slice(a.page * 50, a.page * 50 + 50),
    get_history_count: (a) => matching(a.search).length,
    get_history_all: (a) => matching(a.search),
    delete_history: (a) => {
      state.rows = a.id == null ? [] : state.rows.filter((r) => r.id !== a.id);
      return null;
    },
  };
  host.invoke = (cmd, args) => {
    if (!(cmd in commands)) return base(cmd, args);
    const a = clone(args || {});
    window.__ZZ_FAKE__.calls.push({ cmd, args: a });
    if (cmd in state.fail) return Promise.reject(state.fail[cmd]);
    return Promise.resolve(clone(commands[cmd](a)));
  };
  window.__ZZ_HISTORY__ = state;
}
