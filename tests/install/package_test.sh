#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Debian package from the build folder, unpacks it into a
# temporary root and runs rotations with the unpacked tolvane, which finds
# its interpreter from its own location.
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package test: $*" >&2
  exit 1
}

# A package folder of its own, so this runs beside any other test.
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single package made"
deb=${debs[0]}
[ "$(dpkg-deb -f "$deb" Package)" = tolvane ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = 2.0.0 ] || fail "package version"

root="$work/root"
dpkg-deb -x "$deb" "$root"
for file in usr/bin/tolvane usr/libexec/tolvane/tolvane-command; do
  [ -x "$root/$file" ] || fail "$file is missing"
done
for file in usr/share/man/man1/tolvane.1 \
  usr/share/doc/tolvane/examples/tolvane.cron \
  usr/share/doc/tolvane/examples/tolvane-rotate.service \
  usr/share/doc/tolvane/examples/tolvane-rotate.timer \
  usr/share/doc/tolvane/examples/bbs-event.sh; do
  [ -f "$root/$file" ] || fail "$file is missing"
done

# The dependencies are the packages of the libraries the programs load;
# programs linked statically load none and need none.
depends=$(dpkg-deb -f "$deb" Depends)
needed=$(readelf -d "$root/usr/bin/tolvane" \
  "$root/usr/libexec/tolvane/tolvane-command" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u)
if [ -z "$needed" ]; then
  [ -z "$depends" ] || fail "static programs, yet Depends: $depends"
else
  for pair in libc.so.6:libc6 libstdc++.so.6:libstdc++6 libgcc_s.so.1:libgcc-s1; do
    library=${pair%%:*} package=${pair#*:}
    if grep -qx "$library" <<<"$needed"; then
      grep -q "\b$package\b" <<<"$depends" ||
        fail "needs $library, but Depends is: $depends"
    fi
  done
fi

[ "$("$root/usr/bin/tolvane" --version)" = "tolvane 2.0.0" ] || fail "--version"

# Three screens and a board, and the unpacked program rotating them. No
# COMSPEC: the program finds its own interpreter.
mkdir -p "$work/screens" "$work/bbs/text"
for name in A B C; do printf 'screen %s\r\n' "$name" >"$work/screens/$name.ANS"; done
printf 'old\r\n' >"$work/bbs/text/welcome.blt"
target=$(printf '%s' "$work/bbs/text/welcome.blt" | tr / '\\')
for expected in A B C A; do
  status=0
  (cd "$work/screens" && env -u COMSPEC "$root/usr/bin/tolvane" "$target" dv \
    </dev/null >"$work/out.txt" 2>"$work/err.txt") || status=$?
  [ $status -eq 0 ] || fail "run ended with $status: $(cat "$work/err.txt")"
  [ ! -s "$work/out.txt" ] || fail "a quiet run wrote: $(cat "$work/out.txt")"
  [ ! -s "$work/err.txt" ] || fail "a good run wrote on stderr: $(cat "$work/err.txt")"
  [ "$(cat "$work/bbs/text/welcome.blt")" = "$(printf 'screen %s\r' "$expected")" ] ||
    fail "screen $expected was not installed"
done

# The unpacked interpreter works as a program of its own.
(cd "$work/screens" && "$root/usr/libexec/tolvane/tolvane-command" /C 'dir > listing.txt')
grep -q '^B        ANS ' "$work/screens/listing.txt" || fail "the interpreter's dir"
echo "package: $(basename "$deb") unpacked and rotated four times"
