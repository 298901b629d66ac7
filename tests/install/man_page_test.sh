#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A manual page renders without a single warning from groff or mandoc and
# has its sections (by default those of tolvane(1)).
#   tests/install/man_page_test.sh PAGE [SECTION...]
set -euo pipefail
page="$1"
shift
sections=("$@")
if [ ${#sections[@]} = 0 ]; then
  sections=(NAME SYNOPSIS DESCRIPTION FILES ENVIRONMENT "EXIT STATUS" SYSTEMD
    EXAMPLES LIMITS)
fi
warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "$warnings" >&2
  exit 1
fi
if ! lint=$(mandoc -Tlint -Wstyle "$page" 2>&1) || [ -n "$lint" ]; then
  echo "$lint" >&2
  exit 1
fi
for section in "${sections[@]}"; do
  if ! grep -qx "\.SH \"\?$section\"\?" "$page"; then
    echo "man page: no section $section" >&2
    exit 1
  fi
done
echo "man page ${page##*/}: renders without warnings, every section there"
