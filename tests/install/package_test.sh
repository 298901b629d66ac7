#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian package DEB with apt, as an operator would, and tries
# what it installs: the manual page through man, rotations with the installed
# tolvane (which finds its interpreter from its own location), the systemd
# units with the configuration of the installed example checked by
# systemd-analyze (verify, and a security exposure of at most 2.0). Removes
# the package at the end, and checks that nothing of it stays.
#   tests/install/package_test.sh DEB
set -euo pipefail
deb=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-package-XXXXXX")
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt_get() {
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=300 \
    -y -qq "$@" >>"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; return 1; }
}
installed() {
  dpkg-query -W -f='${Status}' tolvane 2>/dev/null | grep -q 'install ok installed'
}
fail() {
  echo "package test: $*" >&2
  exit 1
}

if installed; then
  fail "tolvane is installed on this machine already; this test installs" \
    "and removes it, so remove it first (apt-get remove tolvane)"
fi
cleanup() {
  if installed; then apt_get remove --purge tolvane || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

[ "$(dpkg-deb -f "$deb" Package)" = tolvane ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = 2.0.0 ] || fail "package version"
# Linked against the shared libraries, whose packages it depends on.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libc6 libstdc++6 libgcc-s1; do
  grep -q "\b$package\b" <<<"$depends" || fail "no $package in Depends: $depends"
done

apt_get install "$deb"
installed || fail "apt did not install the package"
for file in /usr/bin/tolvane /usr/libexec/tolvane/tolvane-command \
  /usr/lib/systemd/system-generators/tolvane-generator; do
  [ -x "$file" ] || fail "$file is missing"
done
for file in /usr/share/man/man1/tolvane.1.gz /usr/share/doc/tolvane/copyright \
  /usr/share/doc/tolvane/changelog.gz \
  /usr/share/doc/tolvane/examples/tolvane.cron \
  /usr/share/doc/tolvane/examples/welcome.conf \
  /usr/share/doc/tolvane/examples/bbs-event.sh \
  /usr/lib/systemd/system/tolvane@.service \
  /usr/lib/systemd/system/tolvane@.timer; do
  [ -f "$file" ] || fail "$file is missing"
done
for program in /usr/bin/tolvane /usr/libexec/tolvane/tolvane-command; do
  readelf -d "$program" | grep -q 'NEEDED.*libstdc++' ||
    fail "$program is not linked against the shared C++ library"
done

# The manual page as man shows it.
MANPAGER=cat MANWIDTH=80 man tolvane >"$work/man.txt" 2>"$work/man.err" ||
  fail "man tolvane: $(cat "$work/man.err")"
grep -q 'EXIT STATUS' "$work/man.txt" || fail "man tolvane shows no EXIT STATUS"
grep -q 'tolvane@' "$work/man.txt" || fail "man tolvane says nothing of the units"

version=$(tolvane --version)
[ "$(head -1 <<<"$version")" = "tolvane 2.0.0" ] || fail "--version: $version"
grep -qx 'License: MIT <https://opensource.org/licenses/MIT>' <<<"$version" ||
  fail "--version names no licence: $version"

# Three screens and a board, and the installed program rotating them. No
# COMSPEC: the program finds its own interpreter.
mkdir -p "$work/screens" "$work/bbs/text"
for name in A B C; do printf 'screen %s\r\n' "$name" >"$work/screens/$name.ANS"; done
printf 'old\r\n' >"$work/bbs/text/welcome.blt"
target=$(printf '%s' "$work/bbs/text/welcome.blt" | sed 's|/|\\|g')
for expected in A B C A; do
  status=0
  (cd "$work/screens" && env -u COMSPEC tolvane "$target" dv \
    </dev/null >"$work/out.txt" 2>"$work/err.txt") || status=$?
  [ $status -eq 0 ] || fail "run ended with $status: $(cat "$work/err.txt")"
  [ ! -s "$work/out.txt" ] || fail "a quiet run wrote: $(cat "$work/out.txt")"
  [ ! -s "$work/err.txt" ] || fail "a good run wrote on stderr: $(cat "$work/err.txt")"
  [ "$(cat "$work/bbs/text/welcome.blt")" = "$(printf 'screen %s\r' "$expected")" ] ||
    fail "screen $expected was not installed"
done

# The units as installed, with the drop-ins the generator makes of the
# example configuration (and of one it cannot use) beside them.
units="$work/units"
mkdir -p "$work/etc" "$units"
cp /usr/share/doc/tolvane/examples/welcome.conf "$work/etc/welcome.conf"
printf 'user=bbs\nscreens=/srv/bbs/screens\n' >"$work/etc/broken.conf"
TOLVANE_CONF_DIR="$work/etc" /usr/lib/systemd/system-generators/tolvane-generator \
  "$units" "$units" "$units" 2>"$work/generator.err"
grep -q 'broken.conf: no target=' "$work/generator.err" ||
  fail "the generator did not name the broken configuration: $(cat "$work/generator.err")"
cp /usr/lib/systemd/system/tolvane@.service /usr/lib/systemd/system/tolvane@.timer "$units/"
grep -qx 'User=bbs' "$units/tolvane@welcome.service.d/tolvane.conf" ||
  fail "the generator gave the service no user"
if ! systemd-analyze verify "$units/tolvane@welcome.service" \
  "$units/tolvane@welcome.timer" >"$work/verify.txt" 2>&1 || [ -s "$work/verify.txt" ]; then
  fail "systemd-analyze verify: $(cat "$work/verify.txt")"
fi
systemd-analyze verify "$units/tolvane@broken.service" >/dev/null 2>&1 &&
  fail "the service of a broken configuration would start"
systemd-analyze security --offline=yes --threshold=20 \
  "$units/tolvane@welcome.service" >"$work/security.txt" 2>&1 ||
  fail "systemd-analyze security: $(tail -3 "$work/security.txt")"
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security.txt")
[ -n "$exposure" ] || fail "no exposure level: $(tail -3 "$work/security.txt")"

apt_get remove --purge tolvane
! installed || fail "apt did not remove the package"
for file in /usr/bin/tolvane /usr/libexec/tolvane /usr/share/man/man1/tolvane.1.gz \
  /usr/lib/systemd/system/tolvane@.service; do
  [ ! -e "$file" ] || fail "$file is still there after the removal"
done
echo "package: $(basename "$deb") installed, rotated four times, units verified" \
  "(exposure $exposure), removed"
