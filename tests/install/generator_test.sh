#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The systemd generator: a configuration becomes drop-ins that systemd reads
# as meant (paths with blanks, %, quotes and backslashes included), and one
# that cannot be used leaves its service without a command and is named on
# standard error.
#   tests/install/generator_test.sh SOURCE-DIR
set -euo pipefail
source=$(cd "$1" && pwd)
generator="$source/systemd/tolvane-generator"
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-generator-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "generator test: $*" >&2
  exit 1
}

mkdir -p "$work/etc" "$work/out"
cp "$source/examples/welcome.conf" "$work/etc/welcome.conf"
cat >"$work/etc/odd.conf" <<'CONF'
  # blanks around keys and values are left out
  user = bbs
group=sysop
screens=/home/bbs/my screens 100%
target=/srv/it's "new"/a\b.ans
schedule=Mon..Fri *-*-* 05:30
CONF
# name|content|what standard error says
broken=(
  'nouser|screens=/s\ntarget=/t/w.ans|no user='
  'unknown|user=bbs\nscreens=/s\ntarget=/t/w.ans\ncolour=red|unknown key: colour'
  'notkv|user=bbs\nscreens /s|not KEY=VALUE'
  'relative|user=bbs\nscreens=srv/s\ntarget=/t/w.ans|not an absolute path'
  'dotdot|user=bbs\nscreens=/srv/../etc\ntarget=/t/w.ans|not an absolute path'
  'dirtarget|user=bbs\nscreens=/s\ntarget=/t/|names a directory'
  'baduser|user=bbs;rm\nscreens=/s\ntarget=/t/w.ans|not a user or group name'
  'badtime|user=bbs\nscreens=/s\ntarget=/t/w.ans\nschedule=daily;reboot|not a calendar event'
)
for case in "${broken[@]}"; do
  IFS='|' read -r name content _ <<<"$case"
  printf '%b\n' "$content" >"$work/etc/$name.conf"
done
printf 'user=bbs\n' >"$work/etc/bad name.conf"

TOLVANE_CONF_DIR="$work/etc" "$generator" "$work/out" "$work/out" "$work/out" \
  2>"$work/stderr" || fail "the generator failed"

# What the example gives.
service="$work/out/tolvane@welcome.service.d/tolvane.conf"
timer="$work/out/tolvane@welcome.timer.d/tolvane.conf"
for line in 'User=bbs' 'WorkingDirectory=/srv/bbs/screens' \
  'Environment="TOLVANE_TARGET=\\srv\\bbs\\text\\welcome.ans"' 'ProtectHome=yes' \
  'ReadWritePaths="/srv/bbs/screens" "/srv/bbs/text"'; do
  grep -qxF "$line" "$service" || fail "welcome: no line $line in: $(cat "$service")"
done
grep -qxF 'OnCalendar=*-*-* 04:00:00' "$timer" || fail "welcome: $(cat "$timer")"

# The odd one, in systemd's own quoting.
service="$work/out/tolvane@odd.service.d/tolvane.conf"
for line in 'User=bbs' 'Group=sysop' 'WorkingDirectory=/home/bbs/my screens 100%%' \
  'Environment="TOLVANE_TARGET=\\srv\\it'\''s \"new\"\\a\\b.ans"' \
  'ProtectHome=read-only' \
  'ReadWritePaths="/home/bbs/my screens 100%%" "/srv/it'\''s \"new\""'; do
  grep -qxF "$line" "$service" || fail "odd: no line $line in: $(cat "$service")"
done
[ "$(sed -n '/^OnCalendar/p' "$work/out/tolvane@odd.timer.d/tolvane.conf")" = \
  "$(printf 'OnCalendar=\nOnCalendar=Mon..Fri *-*-* 05:30')" ] ||
  fail "odd: the schedule: $(cat "$work/out/tolvane@odd.timer.d/tolvane.conf")"

# systemd reads both without a complaint (the program itself need not be
# installed here).
cp "$source/systemd/tolvane@.service" "$source/systemd/tolvane@.timer" "$work/out/"
for name in welcome odd; do
  systemd-analyze verify --man=no "$work/out/tolvane@$name.service" \
    "$work/out/tolvane@$name.timer" >"$work/verify" 2>&1 || true
  if grep -v 'Command tolvane is not executable' "$work/verify" | grep .; then
    fail "systemd-analyze verify complains of $name"
  fi
done

# Each broken one: named, and its service refuses to start.
for case in "${broken[@]}"; do
  IFS='|' read -r name _ says <<<"$case"
  said=$(grep -F "/$name.conf" "$work/stderr" || true)
  grep -qF "$says" <<<"$said" ||
    fail "$name: standard error does not say \"$says\": $(cat "$work/stderr")"
  grep -qx 'ExecStart=' "$work/out/tolvane@$name.service.d/tolvane.conf" ||
    fail "$name: the service would start"
  [ ! -e "$work/out/tolvane@$name.timer.d" ] || fail "$name: a timer drop-in"
done
grep -qF 'bad name.conf: the name is not a unit instance name' "$work/stderr" ||
  fail "a file name that is no instance name: $(cat "$work/stderr")"
echo "generator: the example, an odd configuration and ${#broken[@]} broken ones"
