#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian package DEB with apt, as a sysop would, in a copy of
# this machine, so that the machine itself is never touched and any number
# of runs may go at once: a private mount namespace (unshare) whose root is
# an overlay over the machine's root file system, every change held in a
# tmpfs that goes with the namespace. There the package is installed; the
# as-installed test (tests/install/installed_test.sh) runs, by autopkgtest
# from the package's debian/tests when the source package DSC is given; a
# sysop's configuration and an enabled timer are added;
# the package is removed and purged, once with a stand-in for a running
# systemd (its directory /run/systemd/system and a systemctl that records
# what it is asked) and once without one. Then /etc/systemd, /lib/systemd,
# /usr/lib/systemd and /var/lib/systemd are as they were before the
# installation, and nothing the package made is left in the copy.
#   tests/install/package_test.sh DEB [DSC]
# Needs root (or sudo) for the namespace and its mounts.
set -euo pipefail
trap 'echo "package test: a step failed at line $LINENO" >&2' ERR
here=$(cd "$(dirname "$0")" && pwd)

fail() {
  echo "package test: $*" >&2
  exit 1
}

# In the copy, as its root: everything a sysop does with the package.
in_copy() {
  local deb=$1 dsc=${2:-} log=/run/tolvane-systemctl.log
  touch "$log"
  export PATH=/usr/sbin:/usr/bin:/sbin:/bin
  export DEBIAN_FRONTEND=noninteractive
  apt_get() {
    apt-get -y -qq "$@" >>/tmp/apt.log 2>&1 || { cat /tmp/apt.log >&2; return 1; }
  }
  status() {
    dpkg-query -W -f='${db:Status-Abbrev}' tolvane 2>/dev/null || true
  }
  # What the purge must leave as it was before the installation.
  snapshot() {
    { find /etc/systemd /lib/systemd/ /usr/lib/systemd/ /var/lib/systemd /etc/tolvane \
      -printf '%p %y %l %m %U %G\n' 2>/dev/null || true; } | sort
  }
  link=/etc/systemd/system/timers.target.wants/tolvane@welcome.timer
  enable_welcome() {
    cp /usr/share/doc/tolvane/examples/welcome.conf /etc/tolvane/welcome.conf
    # No systemd runs in the copy: systemctl makes the links itself.
    SYSTEMD_OFFLINE=1 /run/tolvane-systemctl enable tolvane@welcome.timer >/tmp/enable.log 2>&1 ||
      fail "systemctl enable tolvane@welcome.timer: $(cat /tmp/enable.log)"
    [ -L "$link" ] || fail "systemctl enable made no $link"
  }

  # A version the machine has installed is its own; the copy starts without.
  if [ -n "$(status)" ]; then apt_get purge tolvane; fi
  snapshot >/tmp/before.txt
  [ "$(dpkg-deb -f "$deb" Package)" = tolvane ] || fail "package name"
  [ "$(dpkg-deb -f "$deb" Version)" = 2.0.0 ] || fail "package version"
  # Linked against the shared libraries, whose packages it depends on.
  depends=$(dpkg-deb -f "$deb" Depends)
  for package in libc6 libstdc++6 libgcc-s1; do
    grep -q "\b$package\b" <<<"$depends" || fail "no $package in Depends: $depends"
  done

  # A running systemd, as the maintainer scripts see one (the copy's
  # systemctl is the stand-in).
  mkdir -p /run/systemd/system

  apt_get install "$deb"
  [ "$(status)" = "ii " ] || fail "apt did not install the package: $(status)"
  grep -qx -- '--system daemon-reload' "$log" ||
    fail "the installation did not reload systemd: $(cat "$log")"
  ! grep -q 'enable\|start' "$log" || fail "the installation enabled or started a unit: $(cat "$log")"
  dpkg -S /etc/tolvane >/dev/null 2>&1 || fail "the package does not own /etc/tolvane"

  if [ -n "$dsc" ]; then
    autopkgtest "$dsc" "$deb" -- null >/tmp/autopkgtest.log 2>&1 ||
      fail "autopkgtest: $(tail -20 /tmp/autopkgtest.log)"
    grep -q '^installed  *PASS' /tmp/autopkgtest.log ||
      fail "autopkgtest ran no passing test: $(tail -20 /tmp/autopkgtest.log)"
    grep '^installed: ' /tmp/autopkgtest.log
  else
    "$here/installed_test.sh"
  fi

  # An enabled instance whose timer runs; then the removal.
  enable_welcome
  printf 'tolvane@welcome.timer loaded active waiting Rotate\n' >/run/tolvane-units
  : >"$log"
  apt_get remove tolvane
  [ "$(status)" = "rc " ] || fail "after the removal the package is $(status), not rc"
  grep -q '^stop tolvane@welcome.timer$\|--system stop tolvane@welcome.timer' "$log" ||
    fail "the removal did not stop the running timer: $(cat "$log")"
  grep -qx -- '--system daemon-reload' "$log" ||
    fail "the removal did not reload systemd: $(cat "$log")"
  for file in /usr/bin/tolvane /usr/libexec/tolvane /usr/share/man/man1/tolvane.1.gz \
    /lib/systemd/system/tolvane@.service /lib/systemd/system-generators/tolvane-generator; do
    [ ! -e "$file" ] || fail "$file is still there after the removal"
  done
  apt_get purge tolvane
  [ -z "$(status)" ] || fail "after the purge the package is $(status)"
  [ ! -L "$link" ] || fail "the purge left $link"
  [ -f /etc/tolvane/welcome.conf ] || fail "the purge removed the sysop's configuration"

  # Installed and purged at once, with no systemd running: no systemctl.
  rm -r /run/systemd/system
  : >"$log"
  apt_get install "$deb"
  enable_welcome
  apt_get purge tolvane
  [ -z "$(status)" ] || fail "after the second purge the package is $(status)"
  [ ! -L "$link" ] || fail "the purge without systemd left $link"
  [ ! -s "$log" ] || fail "without systemd the scripts ran systemctl: $(cat "$log")"

  # The sysop's own file goes by hand; then all is as it was.
  rm /etc/tolvane/welcome.conf
  rmdir /etc/tolvane
  snapshot >/tmp/after.txt
  diff /tmp/before.txt /tmp/after.txt >/tmp/snapshot.diff ||
    fail "the purge did not leave the systemd directories as they were: $(cat /tmp/snapshot.diff)"
}

# In the private mount namespace: the copy is mounted in WORK, the test
# runs in it, and what it changed in the copy is checked.
in_namespace() {
  local work=$1 deb=$2 dsc=${3:-} copied_dsc=""
  local root="$work/root" layer="$work/layer"
  mount -t tmpfs -o size=2g,mode=0755 tolvane-package-test "$layer"
  mkdir "$layer/upper" "$layer/work"
  mount -t overlay overlay \
    -o "lowerdir=/,upperdir=$layer/upper,workdir=$layer/work" "$root"
  mount --rbind /dev "$root/dev"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount -t tmpfs -o mode=0755 tolvane-package-run "$root/run"
  # The copy's systemctl records what it is asked and answers list-units
  # from /run/tolvane-units; the real one stays at /run/tolvane-systemctl.
  touch "$root/run/tolvane-systemctl"
  mount --bind "$root/usr/bin/systemctl" "$root/run/tolvane-systemctl"
  printf '%s\n' '#!/bin/sh' 'echo "$*" >>/run/tolvane-systemctl.log' \
    'case "$*" in *list-units*) cat /run/tolvane-units 2>/dev/null ;; esac' \
    >"$root/run/tolvane-systemctl-stand-in"
  chmod 755 "$root/run/tolvane-systemctl-stand-in"
  mount --bind "$root/run/tolvane-systemctl-stand-in" "$root/usr/bin/systemctl"
  # A policy-rc.d of the machine (a container's forbids every action) is
  # not the one a sysop's machine has: the copy's allows them.
  if [ -e "$root/usr/sbin/policy-rc.d" ]; then
    printf '#!/bin/sh\nexit 0\n' >"$root/run/tolvane-policy-rc.d"
    chmod 755 "$root/run/tolvane-policy-rc.d"
    mount --bind "$root/run/tolvane-policy-rc.d" "$root/usr/sbin/policy-rc.d"
  fi
  mkdir -p "$root/tmp/tolvane-package-test"
  cp "$deb" "$root/tmp/tolvane-package-test/"
  if [ -n "$dsc" ]; then
    # The source package: the .dsc and the files it names beside it.
    cp "$dsc" "$root/tmp/tolvane-package-test/"
    awk '/^Files:/ { files = 1; next } /^[^ ]/ { files = 0 } files { print $3 }' "$dsc" |
      while read -r file; do cp "$(dirname "$dsc")/$file" "$root/tmp/tolvane-package-test/"; done
    copied_dsc="/tmp/tolvane-package-test/$(basename "$dsc")"
  fi
  cp -r "$here" "$root/tmp/tolvane-package-test/install"
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LC_ALL=C.UTF-8 \
    PYTHONDONTWRITEBYTECODE=1 \
    /bin/bash "/tmp/tolvane-package-test/install/$(basename "$0")" --in-copy \
    "/tmp/tolvane-package-test/$(basename "$deb")" "$copied_dsc"

  # What the copy holds that the machine does not: apt's and dpkg's own
  # records, logs and caches, and the test's files in /tmp. Anything else
  # (a whiteout too: a file of the machine removed) was left by the package.
  local left
  cd "$layer/upper"
  left=$(find . ! -type d | sed 's|^\./||' |
    { grep -v -E '^(var/lib/dpkg|var/lib/apt|var/log|var/cache|tmp|root)/' || true; })
  [ -z "$left" ] || fail "the package left behind: $left"
  left=$(find var/lib/dpkg -name 'tolvane*' | head -5)
  [ -z "$left" ] || fail "dpkg still has records of the package: $left"
}

case "${1:-}" in
  --in-copy)
    in_copy "$2" "${3:-}"
    exit 0
    ;;
  --in-namespace)
    in_namespace "$2" "$3" "${4:-}"
    exit 0
    ;;
esac

deb=$(realpath "$1")
dsc=""
if [ $# -gt 1 ]; then dsc=$(realpath "$2"); fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || {
    echo "package test: skipped: needs root or sudo for a mount namespace"
    exit 0
  }
  sudo="sudo"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-package-XXXXXX")
# The namespace's mounts are gone with it; what is left here is empty
# mount points and nothing of another file system.
trap 'rm -rf --one-file-system "$work"' EXIT
mkdir "$work/root" "$work/layer"
$sudo unshare --mount --propagation private -- "$here/$(basename "$0")" \
  --in-namespace "$work" "$deb" "$dsc"
echo "package: $(basename "$deb") installed in a copy of this machine, tested as" \
  "installed, enabled, stopped on removal, purged twice; nothing left"
