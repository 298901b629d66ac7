#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when docs/architecture.md names what the tree does not hold: every
# `path` with a slash must exist, every `Name()` (or `Class::Name()`) must
# be declared in a header of the program, and every `Class` (a capitalised
# word) must be a class or struct of one.
#   tests/docs/architecture_test.sh [SOURCE-DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/../..}"
doc=docs/architecture.md
rooms=(platform program console catalogue rotation run)
missing=0
paths=0
functions=0
declared() {
  grep -rqE --include='*.h' "(^|[^A-Za-z0-9_])$1 *\(" "${rooms[@]}"
}
# shellcheck disable=SC2016 # the backquotes are the text sought
while IFS= read -r name; do
  name=${name//\`/}
  case $name in
    *"()")
      functions=$((functions + 1))
      function=${name%"()"}
      if [[ $function == *::* ]]; then
        class=${function%%::*}
        function=${function##*::}
        if ! grep -rqE --include='*.h' "(class|struct) $class\b" "${rooms[@]}"; then
          echo "$doc names $name: no class $class in a header" >&2
          missing=$((missing + 1))
        fi
      fi
      # main is no declaration of a header.
      if [ "$function" != main ] && ! declared "$function"; then
        echo "$doc names $name: no header declares $function" >&2
        missing=$((missing + 1))
      fi
      ;;
    [A-Z][A-Za-z]*)
      if ! grep -rqE --include='*.h' "(class|struct) $name\b" "${rooms[@]}"; then
        echo "$doc names $name: no class of that name in a header" >&2
        missing=$((missing + 1))
      fi
      ;;
    */*)
      paths=$((paths + 1))
      if [ ! -e "${name%/}" ]; then
        echo "$doc names $name: no such file or folder" >&2
        missing=$((missing + 1))
      fi
      ;;
  esac
done < <(grep -oE '`[^`]+`' "$doc")
if [ "$paths" -eq 0 ] || [ "$functions" -eq 0 ]; then
  echo "$doc names no file or no function: the check finds nothing" >&2
  exit 1
fi
if [ "$missing" -ne 0 ]; then
  echo "$doc: $missing names the tree does not hold" >&2
  exit 1
fi
echo "$doc: $paths files and folders, $functions functions, all in the tree"
