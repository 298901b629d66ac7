#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed package as a sysop uses it (the package's as-installed test,
# debian/tests/control; tests/install/package_test.sh runs it in a copy of
# the machine): its files where the package puts them, the manual page
# through man, rotations with the installed tolvane (which finds its
# interpreter from its own location), the generator on a configuration made
# from the installed example and on one it cannot use, and the units with
# their drop-ins checked by systemd-analyze (verify clean, a security
# exposure of at most 2.0). Writes only in a temporary directory.
set -euo pipefail
work=$(mktemp -d "${AUTOPKGTEST_TMP:-${TMPDIR:-/tmp}}/tolvane-installed-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "installed test: $*" >&2
  exit 1
}

for file in /usr/bin/tolvane /usr/libexec/tolvane/tolvane-command \
  /lib/systemd/system-generators/tolvane-generator; do
  [ -x "$file" ] || fail "$file is missing"
done
doc=/usr/share/doc/tolvane
for file in /usr/share/man/man1/tolvane.1.gz /usr/share/man/man5/tolvane.conf.5.gz \
  "$doc/copyright" \
  "$doc/changelog.gz" "$doc/examples/tolvane.cron" "$doc/examples/welcome.conf" \
  "$doc/examples/bbs-event.sh" /lib/systemd/system/tolvane@.service \
  /lib/systemd/system/tolvane@.timer; do
  [ -f "$file" ] || fail "$file is missing"
done
[ -d /etc/tolvane ] || fail "/etc/tolvane is missing"
# The README is the one for those who run the program, not the developers'.
readme=$(ls "$doc"/README*)
[ "$(basename "$readme")" != README.md ] || fail "the developers' README is installed"
zcat -f "$readme" | grep -q 'tolvane@welcome.timer' || fail "$readme says nothing of the units"
for program in /usr/bin/tolvane /usr/libexec/tolvane/tolvane-command; do
  readelf -d "$program" | grep -q 'NEEDED.*libstdc++' ||
    fail "$program is not linked against the shared C++ library"
done

# The manual page as man shows it.
MANPAGER=cat MANWIDTH=80 man tolvane >"$work/man.txt" 2>"$work/man.err" ||
  fail "man tolvane: $(cat "$work/man.err")"
grep -q 'EXIT STATUS' "$work/man.txt" || fail "man tolvane shows no EXIT STATUS"
grep -q 'tolvane@' "$work/man.txt" || fail "man tolvane says nothing of the units"
MANPAGER=cat MANWIDTH=80 man 5 tolvane.conf >"$work/man5.txt" 2>"$work/man.err" ||
  fail "man 5 tolvane.conf: $(cat "$work/man.err")"
grep -q 'schedule' "$work/man5.txt" || fail "man 5 tolvane.conf names no schedule="

version=$(tolvane --version)
[ "$(head -1 <<<"$version")" = "tolvane 2.0.0" ] || fail "--version: $version"
grep -qx 'License: MIT <https://opensource.org/licenses/MIT>' <<<"$version" ||
  fail "--version names no licence: $version"

# Three screens and a board, and the installed program rotating them. No
# COMSPEC: the program finds its own interpreter.
mkdir -p "$work/screens" "$work/bbs/text"
for name in A B C; do printf 'screen %s\r\n' "$name" >"$work/screens/$name.ANS"; done
printf 'old\r\n' >"$work/bbs/text/welcome.ans"
target=$(printf '%s' "$work/bbs/text/welcome.ans" | sed 's|/|\\|g')
for expected in A B C A; do
  status=0
  (cd "$work/screens" && env -u COMSPEC tolvane "$target" dv \
    </dev/null >"$work/out.txt" 2>"$work/err.txt") || status=$?
  [ $status -eq 0 ] || fail "run ended with $status: $(cat "$work/err.txt")"
  [ ! -s "$work/out.txt" ] || fail "a quiet run wrote: $(cat "$work/out.txt")"
  [ ! -s "$work/err.txt" ] || fail "a good run wrote on stderr: $(cat "$work/err.txt")"
  [ "$(cat "$work/bbs/text/welcome.ans")" = "$(printf 'screen %s\r' "$expected")" ] ||
    fail "screen $expected was not installed"
done

# The units as installed, with the drop-ins the generator makes of the
# example configuration (pointed at the board above, run by a user this
# machine has) and of one it cannot use beside them.
units="$work/units"
mkdir -p "$work/etc" "$units"
sed -e 's|^user=.*|user=daemon|' -e "s|^screens=.*|screens=$work/screens|" \
  -e "s|^target=.*|target=$work/bbs/text/welcome.ans|" \
  "$doc/examples/welcome.conf" >"$work/etc/welcome.conf"
printf 'user=daemon\nscreens=%s\n' "$work/screens" >"$work/etc/broken.conf"
TOLVANE_CONF_DIR="$work/etc" /lib/systemd/system-generators/tolvane-generator \
  "$units" "$units" "$units" 2>"$work/generator.err"
grep -q 'broken.conf.*target' "$work/generator.err" ||
  fail "the generator did not name the broken configuration: $(cat "$work/generator.err")"
cp /lib/systemd/system/tolvane@.service /lib/systemd/system/tolvane@.timer "$units/"
grep -qx 'User=daemon' "$units/tolvane@welcome.service.d/tolvane.conf" ||
  fail "the generator gave the service no user"
if ! systemd-analyze verify "$units/tolvane@welcome.service" \
  "$units/tolvane@welcome.timer" >"$work/verify.txt" 2>&1 || [ -s "$work/verify.txt" ]; then
  fail "systemd-analyze verify: $(cat "$work/verify.txt")"
fi
# The service of the broken one fails at once, saying why, and runs no
# rotation: the command systemd gives sh ends 78.
dropin="$units/tolvane@broken.service.d/tolvane.conf"
refusal=$(sed -n 's|^ExecStart=/bin/sh -c "\(.*\)"$|\1|p' "$dropin")
status=0
if [ -n "$refusal" ]; then sh -c "$refusal" 2>/dev/null || status=$?; fi
if [ "$status" != 78 ] || grep -q '^User=' "$dropin"; then
  fail "the service of a broken configuration would start: $(cat "$dropin")"
fi
systemd-analyze security --offline=yes --threshold=20 \
  "$units/tolvane@welcome.service" >"$work/security.txt" 2>&1 ||
  fail "systemd-analyze security: $(tail -3 "$work/security.txt")"
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security.txt")
[ -n "$exposure" ] || fail "no exposure level: $(tail -3 "$work/security.txt")"
echo "installed: files in place, man page shown, rotated four times," \
  "units verified (exposure $exposure)"
