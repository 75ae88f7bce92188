#!/usr/bin/env bash
# An instance of its own, with every variant at once: the smoke checks run on it,
# those that change shared state included; then `stop` must leave no process and
# no folder behind and be harmless a second time; a start that fails halfway
# must clean up after itself; a foreign folder is never used or removed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
ts=$root/scripts/test-servers
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d /tmp/ostrel-private.XXXXXX)
cleanup() {
  "$ts" stop "$tmp/peers" >/dev/null 2>&1 || true
  "$ts" stop "$tmp/failing" >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# leftovers DIR PIDFILE...: every live process that belongs to the instance in
# DIR: a noted server or a member of its session, or one whose command line or
# environment names DIR. Prints them, one a line, with their command lines.
leftovers() {
  python3 - "$@" <<'EOF'
import os, sys
inst, files = sys.argv[1], sys.argv[2:]
runtime = os.environ.get("RUNTIME_DIR", "")
noted, sessions = {}, set()
for path in files:
    pid, start, leader = (int(x) for x in open(path).read().split())
    noted[pid] = start
    if leader:
        sessions.add(pid)
for name in os.listdir("/proc"):
    if not name.isdigit() or int(name) == os.getpid():
        continue
    try:
        rest = open("/proc/%s/stat" % name).read().rsplit(")", 1)[1].split()
        cmdline = open("/proc/%s/cmdline" % name, "rb").read().replace(b"\0", b" ").decode("utf-8", "replace")
        try:
            environ = open("/proc/%s/environ" % name, "rb").read().split(b"\0")
        except OSError:
            environ = []
    except OSError:
        continue
    if rest[0] in ("Z", "X"):
        continue
    pid, sid, start = int(name), int(rest[3]), int(rest[19])
    ours = (noted.get(pid) == start or sid in sessions or inst in cmdline
            or ("OSTREL_TEST_INSTANCE=" + inst).encode() in environ
            or (runtime and "ostrel-" + os.path.basename(runtime)[len("ostrel-ts."):] + "/" in cmdline))
    if ours:
        print(pid, cmdline)
EOF
}

# --- a full instance with every variant
dir=$tmp/peers
"$ts" start "$dir" --variant inbox-prefix --variant no-move --variant no-idle --variant append-limit \
  --variant smtp-size-after-auth
grep -q "^OSTREL_TEST_VARIANTS='inbox-prefix no-move no-idle append-limit smtp-size-after-auth'$" "$dir/env" ||
  fail "env does not name the variants"
OSTREL_SMOKE_PRIVATE=1 "$root/scripts/with-test-servers" "$dir" python3 "$here/smoke_test.py"

mkdir "$tmp/noted"
cp "$dir"/pids/*.pid "$tmp/noted/"
runtime=$(cat "$dir/runtime-dir")
[ -n "$(RUNTIME_DIR=$runtime leftovers "$dir" "$tmp"/noted/*.pid)" ] ||
  fail "the leftover check sees none of the running servers"
"$ts" stop "$dir"
left=$(RUNTIME_DIR=$runtime leftovers "$dir" "$tmp"/noted/*.pid)
[ -z "$left" ] || fail "processes left after stop:"$'\n'"$left"
[ ! -e "$dir" ] || fail "stop left $dir"
[ ! -e "$runtime" ] || fail "stop left $runtime"
"$ts" stop "$dir" || fail "a second stop failed"

# --- a start that fails after most servers are up (the keyring will not start)
mkdir -p "$tmp/shim" "$tmp/failed-noted"
cat >"$tmp/shim/gnome-keyring-daemon" <<EOF
#!/bin/sh
cp "\$OSTREL_TEST_INSTANCE"/pids/*.pid "$tmp/failed-noted/"
cat "\$OSTREL_TEST_INSTANCE/runtime-dir" >"$tmp/failed-runtime"
echo "keyring refuses to start (test)" >&2
exit 1
EOF
chmod +x "$tmp/shim/gnome-keyring-daemon"
dir=$tmp/failing
if PATH=$tmp/shim:$PATH "$ts" start "$dir" 2>"$tmp/failing.err"; then
  fail "start succeeded without a keyring"
fi
grep -q "gnome-keyring-daemon did not start" "$tmp/failing.err" ||
  fail "no clear message for the failed start: $(cat "$tmp/failing.err")"
ls "$tmp"/failed-noted/dovecot.pid "$tmp"/failed-noted/dbus.pid >/dev/null ||
  fail "the failing start did not get as far as expected"
runtime=$(cat "$tmp/failed-runtime")
left=$(RUNTIME_DIR=$runtime leftovers "$dir" "$tmp"/failed-noted/*.pid)
[ -z "$left" ] || fail "processes left after a failed start:"$'\n'"$left"
if [ -e "$dir" ] || [ -e "$runtime" ]; then fail "a failed start left its folders"; fi

# --- a folder that is not an instance is neither used nor removed by stop
mkdir "$tmp/foreign"
echo keep >"$tmp/foreign/file"
if "$ts" start "$tmp/foreign" 2>/dev/null; then fail "start used a foreign folder"; fi
if "$ts" stop "$tmp/foreign" 2>/dev/null; then fail "stop accepted a foreign folder"; fi
[ "$(cat "$tmp/foreign/file")" = keep ] || fail "the foreign folder was touched"

echo "private instance: all checks passed"
