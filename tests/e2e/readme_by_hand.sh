#!/usr/bin/env bash
# The commands of the README's "Running the programs by hand", as written, typed into a script:
# the first block starts the session shell, whose input is this script's; the next ones are
# typed into that shell line by line, and the host's commands into the host, each after the
# host answered the one before (after the sign-in, once the host heard of the new session), as
# a user at a terminal would. Without a display the window cannot open; the rest must work: the
# fake backend keeps serving, the host signs in through the browser stand-in and gets the
# profile and a ticket.
#   tests/e2e/readme_by_hand.sh SOURCE_TREE BUILD_TREE
set -u
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/readme-by-hand.XXXXXX")
shell_pid=""
session_in=""
cleanup() {
  [ -z "$session_in" ] || exec {session_in}>&-
  if [ -n "$shell_pid" ]; then
    kill "$shell_pid" 2>/dev/null
    wait "$shell_pid" 2>/dev/null
  fi
  # Whatever the recipe started runs with a HOME under the work folder: one grep reads every
  # process's environment (a program started for each process took minutes on a busy machine).
  local environ pid
  for environ in $(grep -lzE "^HOME=$work/" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" != $$ ] && kill -KILL "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  echo "--- what the session printed:" >&2
  cat "$work/session.txt" >&2
  exit 1
}

# The top of the tree, with this build tree as build/.
top=$work/top
mkdir -p "$top" "$work/tmp"
for entry in "$source_dir"/* "$source_dir"/.[!.]*; do
  [ -e "$entry" ] && [ "${entry##*/}" != build ] && ln -s "$entry" "$top/${entry##*/}"
done
ln -s "$build_dir" "$top/build"

# The section's indented blocks, each ended by a NUL.
mapfile -d '' blocks < <(awk '
  /^## / { inside = ($0 == "## Running the programs by hand") }
  !inside { next }
  /^    / { block = block substr($0, 5) "\n"; next }
  /^$/ && block != "" { next }
  block != "" { printf "%s%c", block, 0; block = "" }
  END { if (block != "") printf "%s%c", block, 0 }' "$source_dir/README.md")
[ "${#blocks[@]}" -ge 6 ] || fail "the section has ${#blocks[@]} blocks of commands, not the six the recipe needs"
session=${blocks[0]} install=${blocks[1]} fake=${blocks[2]} second=${blocks[3]} host=${blocks[4]} helper=${blocks[5]}
[[ "$session" == *"tools/with-keyring bash"* ]] || fail "the first block does not start the session shell"
[[ "$fake" == *fake-backend* ]] || fail "the third block does not start the fake backend"
[[ "$second" == *"bash'"* ]] || fail "the fourth block does not print the second shell's line"
[[ "$host" == *bundle-test-host* ]] || fail "the fifth block does not start the host"
[[ "$helper" == *zelk-update-helper* ]] || fail "the sixth block does not run the update helper"
grep -qF 'Leave it with its own quit, `quit 0`, or with Ctrl-D' "$source_dir/README.md" ||
  fail "the section does not say how to leave the host"

# The session shell reads what is typed into this pipe; everything it prints, the host's lines
# included, goes to one file.
mkfifo "$work/typed"
: >"$work/session.txt"
(cd "$top" && unset DISPLAY WAYLAND_DISPLAY && export TMPDIR=$work/tmp && exec bash -c "$session") \
  <"$work/typed" >"$work/session.txt" 2>&1 &
shell_pid=$!
exec {session_in}>"$work/typed"

# within SECONDS COMMAND...: true as soon as the command is, asking every tenth of a second.
within() {
  local tenths=$(($1 * 10))
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    kill -0 "$shell_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  "$@"
}
printed() { grep -c -- "$1" "$work/session.txt"; }
# type_block TEXT: every line of it, then a line that shows when the shell has run them.
marks=0
type_block() {
  marks=$((marks + 1))
  printf '%s\necho "typed block %d"\n' "$1" "$marks" >&"$session_in"
  within 120 grep -qx "typed block $marks" "$work/session.txt"
}

type_block "" || fail "the session shell did not start"
type_block "$install" || fail "the suite was not put in place"
type_block "$fake" || fail "the fake backend's block did not end"
port=$(grep -o 'localhost:[0-9]*' "$work/tmp"/tmp.*/.local/share/Tarvoline/"Rirovivoza Vadedar"/diagsettings.json)
[ -n "$port" ] && [ "${port#localhost:}" -gt 0 ] || fail "the developer overrides name no port: $port"

# The line that opens a second shell of the session: the last one the shell printed.
type_block "$second" || fail "the second shell's line was not printed"
second_line=$(grep -B1 -x "typed block $marks" "$work/session.txt" | head -n 1)
[[ "$second_line" == "cd "*" && env "*" bash" ]] || fail "the second shell's line reads: $second_line"

# The host: its first line starts it, the others are its commands.
mapfile -t host_lines <<<"${host%$'\n'}"
printf '%s\n' "${host_lines[0]}" >&"$session_in"
for command in "${host_lines[@]:1}"; do
  answers=$(printed '^{"ok"')
  printf '%s\n' "$command" >&"$session_in"
  within 60 eval '[ "$(printed "^{\"ok\"")" -gt "$answers" ]' || fail "no answer to: $command"
  case "$command" in
    create*)
      grep '^{"ok"' "$work/session.txt" | tail -n 1 | grep -q '"object":1' || fail "$command made no object" ;;
    rt_create*)
      grep '^{"ok"' "$work/session.txt" | tail -n 1 | grep -q '"object":1' || fail "$command made no object" ;;
    rt_signin*)
      within 60 grep -q '"kind":"session".*"loggedIn":true' "$work/session.txt" || fail "not signed in" ;;
    rt_profile*)
      within 60 grep -q '"kind":"profile".*"loggedIn":true' "$work/session.txt" || fail "no profile" ;;
    rt_ticket*)
      within 60 grep -q '"kind":"ticket".*"success":true' "$work/session.txt" || fail "no ticket" ;;
  esac
done
# The host reads its input through a buffer, so the shell's next lines are typed only once it has
# gone, as at a terminal (typed ahead, they would be the host's). Each name is read by the shell
# itself: a program started for each process of the machine made one look take a minute there.
host_running() {
  local comm name  # the name, cut to 15 characters
  for comm in /proc/[0-9]*/comm; do
    read -r name 2>/dev/null <"$comm" || continue
    [ "$name" = bundle-test-hos ] && grep -qzE "^HOME=$work/" "${comm%comm}environ" 2>/dev/null && return 0
  done
  return 1
}
# The second shell, from another terminal while the host runs: the helper's checks find the
# host's bundle loaded and the host running (the other two lines ask the window, which has no
# display here).
checks=$(printf '%s\n' "$helper" | grep -e '--checkModule' -e '--checkProcess' | grep -v -e '--shutdown')
[ "$(printf '%s\n' "$checks" | wc -l)" -eq 2 ] || fail "the helper's block has no module and process checks"
(cd / && printf '%s\n' "$checks" | bash -c "$second_line") >"$work/second.txt" 2>&1 ||
  { cp "$work/second.txt" "$work/session.txt"; fail "the second shell failed"; }
[ "$(grep -cx 'exit 1' "$work/second.txt")" -eq 2 ] && grep -q "is loaded" "$work/second.txt" ||
  { cp "$work/second.txt" "$work/session.txt"; fail "the second shell did not find the host"; }

# Leaving the host as the README says: its own quit.
quit_line=$(grep -o '`quit [0-9]*`' "$source_dir/README.md" | head -n 1 | tr -d '`')
[ -n "$quit_line" ] || fail "the section names no quit command"
printf '%s\n' "$quit_line" >&"$session_in"
within 60 eval '! host_running' || fail "the host did not end on quit"

# Before leaving the shell: the fake backend stopped as the README says, the engine ended.
type_block 'kill %1; wait %1
kill "$(tr -dc 0-9 <"$XDG_RUNTIME_DIR/Tarvoline/com.tarvoline.TarvolineLicenseEngine.lock")"' ||
  fail "the shell did not go on after the host"
printf 'exit\n' >&"$session_in"
exec {session_in}>&-
session_in=""
within 60 eval '! kill -0 "$shell_pid" 2>/dev/null' || fail "the session shell did not end"
wait "$shell_pid"
shell_pid=""

fake_log=$(cat "$work/tmp"/tmp.*/fake.txt)
[ "$fake_log" = "fake-backend listening on http://127.0.0.1:${port#localhost:}
fake-backend: stopping (SIGTERM)" ] || fail "the fake backend said: $fake_log"

# At a terminal the background job must not stop for input either: the fake backend's block
# typed into an interactive shell on a terminal of its own (script(1)), with the next lines
# already typed while it starts.
mkdir -p "$work/terminal"
mkfifo "$work/terminal-typed"
(cd "$top" && HOME=$work/terminal exec script -qfc "bash --norc --noprofile -i" /dev/null) \
  <"$work/terminal-typed" >"$work/terminal.txt" 2>&1 &
terminal=$!
exec {session_in}>"$work/terminal-typed"
printf '%s\njobs -l\nkill %%1; wait\nexit\n' "$fake" >&"$session_in"
for _ in $(seq 600); do
  kill -0 "$terminal" 2>/dev/null || break
  sleep 0.1
done
exec {session_in}>&-
session_in=""
kill "$terminal" 2>/dev/null
wait "$terminal"
jobs_line=$(tr -d '\r' <"$work/terminal.txt" | grep -oE '\[1\]\+ +[0-9]+ .*' | head -n 1)
[[ "$jobs_line" == *" Running "*fake-backend* ]] ||
  { cp "$work/terminal.txt" "$work/session.txt"; fail "at a terminal the fake backend's job is: $jobs_line"; }
echo "the README's recipe ran as written: signed in at the fake on port ${port#localhost:}"
