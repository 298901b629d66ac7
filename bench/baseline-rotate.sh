#!/bin/sh
# SPDX-License-Identifier: MIT
# What a sysop would write instead of Tolvane, the benchmark's other
# contender: in the screens directory, put the next file in name order (its
# own files and programs left out) over TARGET, keeping the place in
# state.idx.
# usage: baseline-rotate.sh TARGET
set -e
target=$1
# The sysop's way of listing; the benchmark's names are plain.
# shellcheck disable=SC2010
ls -1 | grep -viE '\.(dat|exe|bas|tmp)$' | LC_ALL=C sort >list.txt.lst
count=$(wc -l <list.txt.lst)
place=$(cat state.idx 2>/dev/null || echo 0)
if [ "$place" -lt "$count" ]; then place=$((place + 1)); else place=1; fi
echo "$place" >state.idx
screen=$(sed -n "${place}p" list.txt.lst)
rm -f "$target"
cp -p "$screen" tmp.fil
mv "$screen" "$target"
mv tmp.fil "$screen"
