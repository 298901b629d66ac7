#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page renders without a single warning from groff or mandoc and
# has its sections.
set -euo pipefail
page="$1"
warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "$warnings" >&2
  exit 1
fi
if ! lint=$(mandoc -Tlint -Wstyle "$page" 2>&1) || [ -n "$lint" ]; then
  echo "$lint" >&2
  exit 1
fi
for section in NAME SYNOPSIS DESCRIPTION FILES ENVIRONMENT "EXIT STATUS" \
  SYSTEMD EXAMPLES LIMITS; do
  if ! grep -qx "\.SH \"\?$section\"\?" "$page"; then
    echo "man page: no section $section" >&2
    exit 1
  fi
done
echo "man page: renders without warnings, every section there"
