#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The systemd generator: a configuration becomes drop-ins that systemd reads
# as meant (paths with blanks, %, quotes included); one that cannot be used
# (a value that would write unit directives, a file others may write, a
# target a run cannot use, ...) is named with its line and the reason, and
# its service fails at once; what may be meant but is risky is named as a
# warning. The generator runs into a temporary directory, without systemd.
#   tests/install/generator_test.sh SOURCE-DIR TOLVANE-PROGRAM
set -euo pipefail
umask 022
source=$(cd "$1" && pwd)
export TOLVANE_PROGRAM=$2
generator="$source/systemd/tolvane-generator"
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-generator-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "generator test: $*" >&2
  exit 1
}
# Runs the generator on configuration directory $1 into $work/out, its
# messages into $work/messages.
generate() {
  rm -rf "$work/out"
  mkdir -p "$work/out"
  TOLVANE_CONF_DIR="$1" "$generator" "$work/out" "$work/out" "$work/out" \
    2>"$work/messages" || fail "the generator failed: $(cat "$work/messages")"
}
# The messages of configuration $1.
said() {
  grep -F "/$1.conf:" "$work/messages" || true
}
# True when the service of instance $1 fails at once, saying why.
refused() {
  local dropin="$work/out/tolvane@$1.service.d/tolvane.conf" command
  grep -qx 'ExecStart=' "$dropin" 2>/dev/null || return 1
  # The command that stands in for the run, as systemd gives it to sh.
  command=$(sed -n 's|^ExecStart=/bin/sh -c "\(.*\)"$|\1|p' "$dropin")
  [ -n "$command" ] || return 1
  local status=0
  sh -c "$command" 2>"$work/refusal" || status=$?
  [ $status = 78 ] && grep -qF "/$1.conf cannot be used" "$work/refusal" &&
    [ ! -e "$work/out/tolvane@$1.timer.d" ] &&
    ! grep -q '^User=\|^ExecStartPre\|^Environment' "$dropin"
}

# Existing users and groups of every Debian system stand in for the board's.
srv="$work/srv"
mkdir -p "$srv/screens" "$srv/text" "$srv/my screens 100%" "$srv/it's/100%" \
  "$srv/Ärger"
etc="$work/etc"
mkdir -m 755 "$etc"
sed "s|^user=bbs|user=daemon|; s|/srv/bbs|$srv|" "$source/examples/welcome.conf" \
  >"$etc/welcome.conf"
cat >"$etc/odd.conf" <<CONF
  # blanks and tabs around keys and values are left out
  user = daemon
group	=	daemon	
screens=$srv/my screens 100%
target=$srv/it's/100%/welcome.ans
schedule=Mon..Fri *-*-* 05:30
CONF
plain="user=daemon\nscreens=$srv/screens\ntarget=$srv/text/t.ans"
long=$(printf '%2000s' '' | tr ' ' x)
deep=$(printf '/%s' a234567 b234567 c234567 d234567 e234567 f234567 \
  g234567 h234567 i234567 j234567 k234567 l234567 m234567 n234567 o234567)
# name|content (as printf %b writes it)|what the generator says of it; the
# service of each of these fails at once.
broken=(
  'nouser|screens=/s\ntarget=/t/w.ans|no user= line'
  'unknown|user=daemon\nscreens=/s\ntarget=/t/w.ans\ncolour=red|:4: unknown key "colour"'
  'notkv|user=daemon\nscreens /s|:2: not KEY=VALUE: "screens /s"'
  'relative|user=daemon\nscreens=srv/s\ntarget=/t/w.ans|:2: screens="srv/s" is not an absolute path'
  'dotdot|user=daemon\nscreens=/srv/../etc\ntarget=/t/w.ans|not an absolute path'
  'dirtarget|user=daemon\nscreens=/s\ntarget=/t/|:3: target="/t/" names a directory'
  'baduser|user=daemon;rm\nscreens=/s\ntarget=/t/w.ans|not a user or group name'
  'badtime|user=daemon\nscreens=/s\ntarget=/t/w.ans\nschedule=daily;reboot|:4: schedule="daily;reboot" is not a calendar event'
  # Values that would write directives of their own into the drop-in.
  'cr|user=daemon\nscreens=/srv/scr\rUser=root\rExecStartPre=+/usr/bin/id -a\ntarget=/t/w.ans|:2: screens="/srv/scr\x0DUser=root\x0DExecStartPre=+/usr/bin/id -a" holds a carriage return'
  'crlf|user=daemon\r\nscreens=/s\r\ntarget=/t/w.ans\r\n|:1: the line ends in a carriage return'
  'backslash|user=daemon\nscreens=/s\\\nEnvironment=TOLVANE_TARGET=/x\ntarget=/t/w.ans|:2: screens="/s\" holds a backslash'
  'tab|user=daemon\nscreens=/s\tx\ntarget=/t/w.ans|:2: screens="/s\x09x" holds a control character'
  'esc|user=daemon\nscreens=/s\ntarget=/t/\033]0;TITLE\007.ans|:3: target="/t/\x1B]0;TITLE\x07.ans" holds a control character'
  'del|user=daemon\nscreens=/s\177\ntarget=/t/w.ans|screens="/s\x7F" holds'
  'c1|user=daemon\nscreens=/s\233x\ntarget=/t/w.ans|screens="/s\x9Bx" holds'
  'c1utf8|user=daemon\nscreens=/s\302\233x\ntarget=/t/w.ans|screens="/s\xC2\x9Bx" holds'
  'latin1|user=daemon\nscreens=/m\345ne\ntarget=/t/w.ans|screens="/m\xE5ne" holds a control character or bytes that are not UTF-8'
  'nul|user=daemon\nscreens=/s\000x\ntarget=/t/w.ans|holds a NUL byte'
  "long|user=daemon\nscreens=/$long\ntarget=/t/w.ans|:2: screens=\"/xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\" (2001 bytes) longer than 1024 bytes"
  # Values of their kind that a run cannot use.
  'twice|user=daemon\nscreens=/s\ntarget=/t/w.ans\ntarget=/t/x.ans|:4: a second target= (the first is on line 3)'
  'nosuchuser|user=tolvane-nobody\nscreens=/s\ntarget=/t/w.ans|:1: user=tolvane-nobody: no such user'
  'nosuchgroup|user=daemon\ngroup=tolvane-nobody\nscreens=/s\ntarget=/t/w.ans|:2: group=tolvane-nobody: no such group'
  'blank|user=daemon\nscreens=/s\ntarget=/srv/bbs/my text/welcome.ans|:3: target="/srv/bbs/my text/welcome.ans": error 64 (Bad file name): naming \SRV\BBS\MY TEXT\WELCOME.ANS: a part of the path is empty or holds a blank'
  'forbidden|user=daemon\nscreens=/s\ntarget=/srv/bbs/a+b.ans|:3: target="/srv/bbs/a+b.ans": error 64 (Bad file name): naming \SRV\BBS\A+B.ANS: no file name may hold '\''+'\'''
  "toolong|user=daemon\nscreens=/s\ntarget=$deep/welcome.ans|a run shows the help screen: the command line is 135 characters long, more than the 126 DOS passes"
  'calendar|user=daemon\nscreens=/s\ntarget=/t/w.ans\nschedule=daily at 4|:4: schedule="daily at 4" is not a calendar event'
)
for case in "${broken[@]}"; do
  IFS='|' read -r name content _ <<<"$case"
  printf '%b\n' "$content" >"$etc/$name.conf"
done
# What is risky but may be meant: used, and named as a warning.
printf '%b\n' "user=root\nscreens=$srv/screens\ntarget=/etc/motd" \
  >"$etc/system.conf"
printf '%b\n' "user=daemon\nscreens=/\ntarget=$srv/text/x.ans" >"$etc/root.conf"
printf '%b\n' "user=daemon\nscreens=$srv/later\ntarget=$srv/later/text/x.ans" \
  >"$etc/later.conf"
# A directory on the way to the target that others may write: the run
# refuses a link they put in place of the target's directory, so they can
# make runs fail; and one on the way to the screens directory, which the
# service enters before the run starts.
mkdir -p "$srv/open/text" "$srv/open/screens"
chmod 777 "$srv/open"
printf '%b\n' "user=daemon\nscreens=$srv/screens\ntarget=$srv/open/text/x.ans" \
  >"$etc/way.conf"
printf '%b\n' "user=daemon\nscreens=$srv/open/screens\ntarget=$srv/text/x.ans" \
  >"$etc/wayscreens.conf"
# A sysop's own link on the way is no way in (its bits are a link's, 777);
# the directories where a link leads are on the way too.
mkdir "$srv/linked"
ln -s "$srv" "$srv/bbs"
ln -s "$srv/open" "$srv/bbs-open"
printf '%b\n' "user=daemon\nscreens=$srv/bbs/linked\ntarget=$srv/bbs/text/x.ans" \
  >"$etc/linked.conf"
printf '%b\n' "user=daemon\nscreens=$srv/bbs-open/screens\ntarget=$srv/text/x.ans" \
  >"$etc/wayreal.conf"
printf '%b\n' "user=daemon\nscreens=$srv/Ärger\ntarget=$srv/text/ä.ans" \
  >"$etc/utf8.conf"
# A file of its own, owned by root and written by no one else, or nothing.
printf '%b\n' "$plain" >"$etc/groupwrite.conf"
chmod 664 "$etc/groupwrite.conf"
printf '%b\n' "$plain" >"$etc/otherwrite.conf"
chmod 646 "$etc/otherwrite.conf"
printf '%b\n' "$plain" >"$work/elsewhere.conf"
ln -s "$work/elsewhere.conf" "$etc/link.conf"
mkdir "$etc/directory.conf"
owned=no
if [ "$(id -u)" = 0 ]; then
  printf '%b\n' "$plain" >"$etc/foreign.conf"
  chown 40001:40001 "$etc/foreign.conf"
  owned=yes
fi
# 4,000 lines, read without a process per line.
{
  for ((i = 0; i < 3990; ++i)); do
    echo "# a note of the sysop's, line $i, as long as notes are"
  done
  printf '%b\n' "$plain"
} >"$etc/big.conf"
mkdir -m 755 "$work/big"
cp "$etc/big.conf" "$work/big/"
for ((i = 0; i < 4000; ++i)); do echo "target = /srv/bbs/text/welcome.ans"; done \
  >"$work/big/twice.conf"
printf '%b\n' "$plain" >"$etc/bad"$'\n\e[2J'"name.conf"

started=$(date +%s%N)
generate "$work/big"
took=$((($(date +%s%N) - started) / 1000000))
[ "$took" -lt 1000 ] || fail "the generator took $took ms for two files of 4,000 lines"
grep -q '^User=' "$work/out/tolvane@big.service.d/tolvane.conf" || fail "big: not used"
said twice | grep -qF '/twice.conf: 3989 more problems' || fail "twice: $(said twice)"
refused twice || fail "twice: the service would start"

generate "$etc"

# What the example gives.
service="$work/out/tolvane@welcome.service.d/tolvane.conf"
timer="$work/out/tolvane@welcome.timer.d/tolvane.conf"
for line in 'DynamicUser=no' 'User=daemon' "WorkingDirectory=$srv/screens" \
  "Environment=\"TOLVANE_TARGET=${srv//\//\\\\}\\\\text\\\\welcome.ans\"" \
  "Environment=\"TOLVANE_DIRECTORY=$srv/screens\"" \
  'ProtectHome=yes' "ReadWritePaths=\"$srv/screens\" \"$srv/text\""; do
  grep -qxF "$line" "$service" || fail "welcome: no line $line in: $(cat "$service")"
done
grep -qxF 'OnCalendar=*-*-* 04:00:00' "$timer" || fail "welcome: $(cat "$timer")"

# The odd one, in systemd's own quoting.
service="$work/out/tolvane@odd.service.d/tolvane.conf"
for line in 'User=daemon' 'Group=daemon' \
  "WorkingDirectory=$srv/my screens 100%%" \
  "Environment=\"TOLVANE_TARGET=${srv//\//\\\\}\\\\it's\\\\100%%\\\\welcome.ans\"" \
  "Environment=\"TOLVANE_DIRECTORY=$srv/my screens 100%%\"" \
  "ReadWritePaths=\"$srv/my screens 100%%\" \"$srv/it's/100%%\""; do
  grep -qxF "$line" "$service" || fail "odd: no line $line in: $(cat "$service")"
done
[ "$(sed -n '/^OnCalendar/p' "$work/out/tolvane@odd.timer.d/tolvane.conf")" = \
  "$(printf 'OnCalendar=\nOnCalendar=Mon..Fri *-*-* 05:30')" ] ||
  fail "odd: the schedule: $(cat "$work/out/tolvane@odd.timer.d/tolvane.conf")"
for name in odd big utf8 linked; do
  [ -z "$(said $name)" ] || fail "$name: $(said $name)"
done

# systemd reads the drop-ins without a complaint (the program itself need
# not be installed here), those of a refused configuration too.
cp "$source/systemd/tolvane@.service" "$source/systemd/tolvane@.timer" "$work/out/"
for name in welcome odd cr; do
  systemd-analyze verify --man=no "$work/out/tolvane@$name.service" \
    "$work/out/tolvane@$name.timer" >"$work/verify" 2>&1 || true
  if grep -v 'Command tolvane is not executable' "$work/verify" | grep .; then
    fail "systemd-analyze verify complains of $name"
  fi
done

# Each broken one: named with its line and the reason, and its service
# fails at once.
for case in "${broken[@]}"; do
  IFS='|' read -r name _ says <<<"$case"
  said "$name" | grep -qF "$says" ||
    fail "$name: the generator does not say \"$says\": $(said "$name")"
  said "$name" | grep -qF "/$name.conf: not used" || fail "$name: $(said "$name")"
  refused "$name" || fail "$name: the service would start"
done
# Every message is one line of printable text: no control byte reaches the
# journal.
if LC_ALL=C grep -n '[[:cntrl:]]' "$work/messages"; then
  fail "a message holds a control byte"
fi
grep -qF 'bad\x0A\x1B[2Jname.conf: the name is not a unit instance name' \
  "$work/messages" || fail "a file name that is no instance name: $(cat "$work/messages")"
# Who may write the file.
kinds=0
for case in 'groupwrite|writable by group or others (mode 664)' \
  'otherwrite|writable by group or others (mode 646)' \
  'link|a symbolic link' 'directory|not a regular file' \
  'foreign|owned by user 40001, not root'; do
  IFS='|' read -r name says <<<"$case"
  [ "$name" != foreign ] || [ $owned = yes ] || continue
  said "$name" | grep -qF "/$name.conf: $says" || fail "$name: $(said "$name")"
  refused "$name" || fail "$name: the service would start"
  kinds=$((kinds + 1))
done
[ $owned = yes ] || echo "generator: not root, so no file of another owner tried"

# Warnings: the configuration is used.
screens_line=$(grep -n '^screens=' "$etc/welcome.conf" | cut -d: -f1)
for case in "system|:3: warning: the target's directory \"/etc\" is a system directory" \
  'system|:1: warning: user=root: the run works as root' \
  'root|:2: warning: screens="/" is a system directory' \
  "later|:2: warning: screens=\"$srv/later\" does not exist (yet)" \
  "later|:3: warning: the target's directory \"$srv/later/text\" does not exist (yet)" \
  "way|:3: warning: the target's directory \"$srv/open/text\" lies under \"$srv/open\", which another user may change (others may write it (mode 777)): the run refuses a link that user puts in the way (error 75)" \
  "wayscreens|:2: warning: screens=\"$srv/open/screens\" lies under \"$srv/open\", which another user may change (others may write it (mode 777)): the service enters it before the run starts, and the run refuses to start there (error 75) if that user puts a link in the way" \
  "wayreal|:2: warning: screens=\"$srv/bbs-open/screens\" lies under \"$srv/open\", which another user may change (others may write it (mode 777))" \
  "system|:2: warning: screens=\"$srv/screens\" is the screens directory of $etc/big.conf too: the two share one tl.dat and one rotation" \
  "welcome|:$screens_line: warning: screens=\"$srv/screens\" is the screens directory of $etc/big.conf too" \
  "welcome|:$screens_line: warning: screens=\"$srv/screens\" is the screens directory of $etc/system.conf too"; do
  IFS='|' read -r name says <<<"$case"
  said "$name" | grep -qF "$says" || fail "$name: no \"$says\": $(said "$name")"
  grep -q '^User=' "$work/out/tolvane@$name.service.d/tolvane.conf" ||
    fail "$name: not used"
done
grep -qxF 'User=root' "$work/out/tolvane@system.service.d/tolvane.conf" ||
  fail "system: $(cat "$work/out/tolvane@system.service.d/tolvane.conf")"

# A configuration directory that others may write: nothing in it is used.
chmod 775 "$etc"
generate "$etc"
grep -qF "$etc: writable by group or others (mode 775); no configuration" \
  "$work/messages" || fail "a directory others may write: $(cat "$work/messages")"
refused welcome || fail "welcome is used from a directory others may write"
chmod 755 "$etc"

# Installed, the generator finds the program installed with it: PREFIX/bin
# beside PREFIX/lib/systemd/system-generators.
prefix="$work/prefix"
mkdir -p "$prefix/bin" "$prefix/lib/systemd/system-generators" "$work/one"
cp "$TOLVANE_PROGRAM" "$prefix/bin/tolvane"
cp "$generator" "$prefix/lib/systemd/system-generators/"
cp "$etc/blank.conf" "$work/one/"
rm -rf "$work/out"
mkdir "$work/out"
env -u TOLVANE_PROGRAM PATH=/usr/bin:/bin TOLVANE_CONF_DIR="$work/one" \
  "$prefix/lib/systemd/system-generators/tolvane-generator" "$work/out" \
  2>"$work/messages"
said blank | grep -qF ':3: target="/srv/bbs/my text/welcome.ans": error 64' ||
  fail "installed: $(cat "$work/messages")"

# Run by systemd, the messages go to the kernel log, one record each, with
# the priority of an error or a warning and the generator's name.
: >"$work/kmsg"
SYSTEMD_SCOPE=system TOLVANE_GENERATOR_KMSG="$work/kmsg" generate "$etc"
[ ! -s "$work/messages" ] || fail "run by systemd: $(cat "$work/messages")"
grep -qE '^<27>tolvane-generator\[[0-9]+\]: .*/cr.conf:2: screens=' "$work/kmsg" ||
  fail "no error record: $(head -3 "$work/kmsg")"
grep -qE '^<28>tolvane-generator\[[0-9]+\]: .*/system.conf:1: warning: user=root' \
  "$work/kmsg" || fail "no warning record: $(grep system "$work/kmsg")"

echo "generator: the example, ${#broken[@]} broken configurations and $kinds" \
  "of the wrong kind, owner or mode refused, 4 used with warnings; two files of 4,000 lines" \
  "in $took ms"
