#!/usr/bin/env bash
# The instance lock where another account has been at work: a vorla.lock
# owned by someone else, a folder at the lock's path, and (with no runtime
# folder) a /tmp/vorla-<uid> made beforehand by another account. Two
# launches each time: exactly one instance survives, and the other launch
# hands its request to it; where no place for a lock can be had at all, no
# launch starts, each says why and ends with status 1.
# Needs root: the foreign files are made with chown, and the last cases run
# the program as an account of their own, so no real /tmp/vorla-<uid> of
# this machine is touched.
set -u
. "$VORLA_SOURCE_DIR/tests/support/testlib.sh"

if [ "$(id -u)" != 0 ]; then
  echo "SKIP: needs root to make files of another account"
  exit 0
fi

other=65534            # the account that got there first
self=47001             # the account the last cases run as (no other use)
own_tmp=/tmp/vorla-$self
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$own_tmp" "/tmp/runtime-$self" "${alt:-}"
}
trap cleanup EXIT

url='halvanevorla://capture.halvane.com/capturearea/'  # matches no command: only logged
log=$LOG_DIR/Vorla.log
as_self=()

fresh() {
  rm -rf "$LOG_DIR" "$XDG_RUNTIME_DIR"/vorla.* "$XDG_DATA_HOME/Vorla"
  mkdir -p "$(dirname "$SETTINGS")"
  printf '[General]\nfirstrunapp=false\nautoupdate=false\nautostart=false\n' > "$SETTINGS"
}

# two_launches WHAT: the first launch starts the tray; the second, with a
# URL, must reach it; one instance is left.
two_launches() {
  local what=$1
  "${as_self[@]}" "$VORLA" >/dev/null 2>&1 &
  local a=$!
  pids+=("$a")
  wait_for 10 grep -qF "ScreenService::RegisterStartCaptureHotKey" "$log" 2>/dev/null ||
    echo "$what: the first launch did not start" >&2
  timeout 20 "${as_self[@]}" "$VORLA" "$url" >/dev/null 2>&1 &
  local b=$!
  pids+=("$b")
  sleep 3
  local alive=0 p
  for p in "$a" "$b"; do kill -0 "$p" 2>/dev/null && alive=$((alive + 1)); done
  check "$what: two launches leave one instance" equals "$alive" 1
  check "$what: the first launch is the instance" kill -0 "$a"
  wait "$b" 2>/dev/null
  check "$what: the second launch hands its URL over and ends with 0" equals "$?" 0
  # Each line starts with "[<start second>_<pid>]": the first launch's own.
  check "$what: the instance got the URL" \
    wait_for 5 grep -qE "^\[[0-9]+_$a\]\[-?[0-9]+\] ScreenService::handleUrlCommand" "$log"
  kill "$a" 2>/dev/null
  wait "$a" 2>/dev/null
}

# A vorla.lock of another account in the runtime folder.
fresh
touch "$XDG_RUNTIME_DIR/vorla.lock"
chown "$other:$other" "$XDG_RUNTIME_DIR/vorla.lock"
chmod 0600 "$XDG_RUNTIME_DIR/vorla.lock"
two_launches "another account's vorla.lock"
check "the skipped place is logged" grep -qF "vorla.lock] is no lock file of this user's" "$log"

# A folder at the lock's path.
fresh
mkdir "$XDG_RUNTIME_DIR/vorla.lock"
two_launches "a folder at the lock's path"
rmdir "$XDG_RUNTIME_DIR/vorla.lock"

# No runtime folder, and /tmp/vorla-<uid> made beforehand by another
# account. The program runs as an account of its own, in a home of its own.
alt=$(mktemp -d /tmp/vorla-instance.XXXXXX)
chmod 0755 "$alt"
mkdir -p "$alt/home/.config/halvane" "$alt/home/Desktop"
printf '[General]\nfirstrunapp=false\nautoupdate=false\nautostart=false\n' \
  > "$alt/home/.config/halvane/Halvane Screen Capture.conf"
chown -R "$self:$self" "$alt/home"
rm -rf "$own_tmp"
mkdir -m 0755 "$own_tmp"
chown "$other:$other" "$own_tmp"
as_self=(setpriv --reuid="$self" --regid="$self" --clear-groups
  env -u XDG_RUNTIME_DIR HOME="$alt/home" XDG_CONFIG_HOME="$alt/home/.config"
  XDG_DATA_HOME="$alt/home/.local/share" XDG_CACHE_HOME="$alt/home/.cache" TMPDIR="$alt/home")
log=$alt/home/.local/share/Vorla/log/Vorla.log
two_launches "another account's /tmp/vorla-<uid>"
check "the foreign folder was left alone" equals "$(stat -c %u "$own_tmp")" "$other"

# No place at all: no runtime folder, a data folder that cannot be made,
# and the /tmp folder another account's. Neither launch starts.
as_self=(setpriv --reuid="$self" --regid="$self" --clear-groups
  env -u XDG_RUNTIME_DIR HOME=/nonexistent XDG_DATA_HOME=/proc/vorla-none XDG_CONFIG_HOME="$alt/home/.config")
for n in 1 2; do
  out=$(timeout 20 "${as_self[@]}" "$VORLA" 2>&1 >/dev/null)
  check "no place: launch $n ends with status 1" equals "$?" 1
  check "no place: launch $n says why" grep -qF "not started: no folder of this user's own" <<<"$out"
done

finish
