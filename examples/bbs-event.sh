#!/bin/sh
# SPDX-License-Identifier: MIT
# A BBS event batch: the board runs it from its event scheduler (for
# instance once a day, before the nodes come up). Each screen set has a
# directory of its own under /srv/bbs/rotate/, and Tolvane installs the next
# screen of each over the file the board shows.
#
# Runs of several nodes on the same directory wait for each other, so every
# node may run this batch at the same time.
set -u

status=0
rotate() {
  # $1: the directory of the screens; $2: the target, a path from the root
  # with backslashes. The run works only in the directory $1 names
  # (TOLVANE_DIRECTORY), whatever link stands on the way as cd enters it.
  if ! (cd "$1" && TOLVANE_DIRECTORY=$1 /usr/bin/tolvane "$2" dv </dev/null); then
    echo "bbs-event: the rotation in $1 failed" >&2
    status=1
  fi
}

rotate /srv/bbs/rotate/welcome '\srv\bbs\text\welcome.ans'
rotate /srv/bbs/rotate/logoff '\srv\bbs\text\logoff.ans'
rotate /srv/bbs/rotate/news '\srv\bbs\text\bulletin.asc'

exit $status
