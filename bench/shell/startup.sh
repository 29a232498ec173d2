#!/usr/bin/env bash
# Start-up and idle cost of the program under Xvfb:
#   - time from process start to the main window's page having finished loading, from its log line (median of N
#     runs, first run cold);
#   - wake-ups per second while idle with the window hidden, once the page has settled (context switches of
#     every thread of the program and of its web processes, counted over a quiet period);
#   - memory of both windows together (PSS of the program and its web and network processes);
#   - the same start time and memory of a bare WebKitGTK window with a blank page under the same settings
#     (bench/shell/bare_webview.cpp), hidden and shown, and ours as ratios to it.
# The program runs as a user runs it: WebKit's default renderer, a login keyring that is unlocked, onboarding
# done and nobody signed in (so its page is the sign-in page). The conditions are printed first, and each idle
# figure with the seconds since its page finished loading and the load average.
# Usage: bench/shell/startup.sh [path/to/zeru-zavuz] [runs] [path/to/zz_bare_webview]
# Without a display it runs itself in a private desktop: Xvfb, and tests/support/private-session (temporary home
# and XDG folders, a session bus with an unlocked login keyring). With a display it uses that desktop's bus and
# keyring, with temporary home and XDG folders. ZZ_BENCH_SETTLE (30) is the seconds a page is left to settle;
# ZZ_BENCH_KEEP_TEST_RENDERER=1 runs WebKit under the tests' WEBKIT_DISABLE_DMABUF_RENDERER=1 instead.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
program="${1:-$here/build/src/zeru-zavuz}"
runs="${2:-7}"
bare="${3:-$(dirname "$program")/../bench/shell/zz_bare_webview}"
[ -x "$program" ] || { echo "no program at $program (build first)" >&2; exit 1; }
[ -x "$bare" ] || { echo "no bare web view at $bare (build the zz_bare_webview target)" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ] && [ -z "${ZZ_BENCH_INNER:-}" ]; then
  exec env ZZ_BENCH_INNER=1 xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
    "$here/tests/support/private-session" "$0" "$program" "$runs" "$bare"
fi
work="$(mktemp -d /tmp/zz-bench-XXXXXX)"
if [ -z "${ZZ_BENCH_INNER:-}" ]; then
  # On the caller's desktop: never the real user's folders.
  mkdir -p "$work"/{home,config,state,data,cache,runtime}
  chmod 700 "$work/runtime"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
    XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
fi

if [ -n "${ZZ_BENCH_KEEP_TEST_RENDERER:-}" ]; then
  export WEBKIT_DISABLE_DMABUF_RENDERER=1
  renderer="the tests' switch, WEBKIT_DISABLE_DMABUF_RENDERER=1 (asked with ZZ_BENCH_KEEP_TEST_RENDERER)"
else
  unset WEBKIT_DISABLE_DMABUF_RENDERER
  renderer="WebKit's default (WEBKIT_DISABLE_DMABUF_RENDERER not set)"
fi
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
settle="${ZZ_BENCH_SETTLE:-30}"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

load() { cut -d" " -f1 /proc/loadavg; }

# The keyring the session bus offers, as the program will find it.
keyring_state() {
  local owner locked
  owner=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | awk '/boolean/ {print $2}')
  if [ "$owner" != "true" ]; then
    echo "no Secret Service on the session bus"
    return
  fi
  locked=$(dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets/aliases/default \
    org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null |
    awk '/boolean/ {print $3}')
  case "$locked" in
    false) echo "Secret Service on the session bus, default collection unlocked" ;;
    true) echo "Secret Service on the session bus, default collection locked" ;;
    *) echo "Secret Service on the session bus, no default collection" ;;
  esac
}

openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
sleep 0.5

# No service: the warm-up fails at once, as on a machine without network.
export ZERU_ZAVUZ_SERVICE_URL="http://127.0.0.1:9"
logdir="$XDG_STATE_HOME/ai.razived.zeru-zavuz/logs"
# Onboarding done, as for a program started at login: with nobody signed in, its page is the sign-in page.
mkdir -p "$XDG_CONFIG_HOME/ai.razived.zeru-zavuz"
echo '{"has_completed_onboarding": true}' > "$XDG_CONFIG_HOME/ai.razived.zeru-zavuz/settings.json"
page="sign-in (onboarding done, nobody signed in)"

now_ms() { date +%s%3N; }

# Milliseconds from the start of the process to the line that says the main window's page has finished loading
# (taken from the line's own timestamp): the moment the bare web view stamps at its own load-finished.
start_once() {
  rm -rf "$logdir"
  local t0 pid line stamp t1
  t0=$(now_ms)
  "$program" "$@" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 200); do
    line=$(grep -h "page of window main finished loading" "$logdir"/* 2>/dev/null | tail -1 || true)
    [ -n "$line" ] && break
    sleep 0.02
  done
  [ -n "$line" ] || { echo "no line of the main page finished loading" >&2; kill "$pid"; return 1; }
  stamp=${line%%Z *}
  t1=$(date -d "${stamp}Z" +%s%3N)
  echo "$pid $((t1 - t0)) $t1"
}

# The same for the bare web view: milliseconds from its start to its "ready" line (its page's load-finished).
bare_once() {
  rm -rf "$work/bare"
  mkdir -p "$work/bare"
  local t0 pid line t1
  t0=$(now_ms)
  "$bare" "$work/bare" "$@" >"$work/bare/out" 2>/dev/null &
  pid=$!
  for _ in $(seq 200); do
    line=$(grep -h "^ready " "$work/bare/out" 2>/dev/null | tail -1 || true)
    [ -n "$line" ] && break
    sleep 0.02
  done
  [ -n "$line" ] || { echo "no ready line from the bare web view" >&2; kill "$pid"; return 1; }
  t1=${line#ready }
  echo "$pid $((t1 - t0)) $t1"
}

# median_start <label> <launcher> [args]: the median start time of `runs` starts (the first one cold).
median_start() {
  local label=$1 launcher=$2 times=() pid ms i sorted
  shift 2
  for i in $(seq "$runs"); do
    read -r pid ms _ < <("$launcher" "$@")
    times+=("$ms")
    kill -9 "$pid"; wait "$pid" 2>/dev/null || true
    sleep 0.3
    echo "$label run $i: ${ms} ms$([ "$i" = 1 ] && echo ' (cold)')" >&2
  done
  sorted=($(printf '%s\n' "${times[@]}" | sort -n))
  echo "${sorted[$(( ${#sorted[@]} / 2 ))]}"
}

# PSS in kB of a process and its descendants.
family_pss() {
  local total=0 p kb
  for p in $(family "$1"); do
    kb=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

# settled_pss <launcher> [args]: start once, let it settle, and give its PSS in kB.
settled_pss() {
  local launcher=$1 pid ms kb
  shift
  read -r pid ms _ < <("$launcher" "$@")
  sleep "$settle"
  kb=$(family_pss "$pid")
  kill -9 "$pid"; wait "$pid" 2>/dev/null || true
  echo "$kb"
}

family() {  # the program and its descendants (web process, network process)
  local root=$1 all=($1) frontier=($1) next
  while [ ${#frontier[@]} -gt 0 ]; do
    next=()
    for p in "${frontier[@]}"; do
      for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do all+=("$c"); next+=("$c"); done
    done
    frontier=("${next[@]}")
  done
  echo "${all[@]}"
}

# "tid name count" for every thread of a process (voluntary + involuntary context switches).
thread_switches() {
  local p=$1 t
  for t in /proc/"$p"/task/*; do
    [ -r "$t/status" ] || continue
    awk -v tid="${t##*/}" -v name="$(tr -d '\0 ' < "$t/comm" 2>/dev/null)" \
      '/ctxt_switches/ {s += $2} END {print tid, name, s + 0}' "$t/status" 2>/dev/null || true
  done
}

echo "== conditions"
echo "renderer: $renderer"
echo "keyring: $(keyring_state)"
if [ -n "${ZZ_BENCH_INNER:-}" ]; then
  echo "desktop: Xvfb and openbox, a private session bus"
else
  echo "desktop: the display $DISPLAY and its session bus"
fi
echo "page: $page"
echo "load average at start: $(load)"

echo "== start to the main page loaded ($runs runs, window shown)"
ours_start_shown=$(median_start "shown" start_once)
echo "median: ${ours_start_shown} ms"
echo "== start to the main page loaded ($runs runs, hidden: --autostart)"
ours_start_hidden=$(median_start "hidden" start_once --autostart)
echo "median: ${ours_start_hidden} ms"

read -r pid ms loaded < <(start_once --autostart)
# Steady state: the pill is made 1.5 s after start and the pages' collector settles within about 20 s.
sleep "$settle"
procs=($(family "$pid"))
for p in "${procs[@]}"; do thread_switches "$p" > "$work/before.$p"; done
since=$(( $(now_ms) - loaded ))
period=10
echo "== idle with the window hidden (--autostart): page $page, never shown; from" \
  "$(awk -v m="$since" 'BEGIN { printf "%.1f", m / 1000 }') s after it finished loading, over $period s" \
  "(load $(load))"
sleep "$period"
for p in "${procs[@]}"; do thread_switches "$p" > "$work/after.$p"; done
# Threads that live through the whole period count; their busiest ones are listed.
for p in "${procs[@]}"; do
  awk -v n="$(tr -d '\0' < /proc/"$p"/comm)" -v t="$period" '
    FNR == NR { b[$1] = $3; next }
    ($1 in b) { d = $3 - b[$1]; total += d; if (d > 0) busy = busy sprintf(" %s:%.1f", $2, d / t) }
    END { printf "%-16s %5.1f wake-ups/s  (%s )\n", n, total / t, busy }' "$work/before.$p" "$work/after.$p"
done

echo "== memory of both windows (PSS), the same start (load $(load))"
total=0
for p in "${procs[@]}"; do
  kb=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
  [ -n "${ZZ_BENCH_DETAIL:-}" ] && grep -E "^(Pss_Anon|Pss_File|Pss_Shmem)" /proc/"$p"/smaps_rollup | tr -s " " | paste -sd" "
  printf '%-22s %6d kB\n' "$(tr -d '\0' < /proc/"$p"/comm)" "$kb"
  total=$((total + kb))
done
awk -v k="$total" 'BEGIN { printf "total: %.1f MB\n", k / 1024 }'
ours_pss_hidden=$total
if [ -n "${ZZ_BENCH_DETAIL:-}" ]; then
  # Where the PSS of all three processes lies, by mapping (a library's relocated data counts with it).
  echo "== PSS by mapping, all processes"
  for p in "${procs[@]}"; do cat /proc/"$p"/smaps 2>/dev/null; done | awk '
    /^[0-9a-f]+-[0-9a-f]+ / { n = $6; if (n !~ /^\//) n = "anonymous (heap, stacks, JS)"
      else if (n ~ /libLLVM|dri\/|libz3|_mesa|libgallium|libglapi|libdrm/) n = "Mesa software GL (llvmpipe, LLVM)"
      else if (n ~ /libflite/) n = "flite voices (linked by WebKit)"
      else if (n ~ /libwebkit2gtk|libjavascriptcore/) n = "WebKit + JavaScriptCore"
      else n = "other libraries and files" }
    /^Pss:/ { s[n] += $2 }
    END { for (n in s) printf "%8.1f MB  %s\n", s[n] / 1024, n }' | sort -rn
fi
kill -9 "$pid"; wait "$pid" 2>/dev/null || true

echo "== the same for a bare WebKitGTK window with a blank page (same settings)"
bare_start_shown=$(median_start "bare shown" bare_once)
bare_start_hidden=$(median_start "bare hidden" bare_once --hidden)
echo "measuring settled memory ($settle s after the page finished loading, each)..."
ours_pss_shown=$(settled_pss start_once)
bare_pss_shown=$(settled_pss bare_once)
bare_pss_hidden=$(settled_pss bare_once --hidden)
row() {  # label ours bare unit divisor
  awk -v l="$1" -v o="$2" -v b="$3" -v u="$4" -v d="$5" 'BEGIN {
    printf "%-16s %9.1f %s %9.1f %s   %5.2fx\n", l, o / d, u, b / d, u, (b > 0 ? o / b : 0) }'
}
echo "                      ours            bare   ratio"
row "start, shown" "$ours_start_shown" "$bare_start_shown" "ms" 1
row "start, hidden" "$ours_start_hidden" "$bare_start_hidden" "ms" 1
row "memory, shown" "$ours_pss_shown" "$bare_pss_shown" "MB" 1024
row "memory, hidden" "$ours_pss_hidden" "$bare_pss_hidden" "MB" 1024
echo "(ours: page $page; load average at the end $(load))"
