#!/usr/bin/env bash
# Runs one test command in a private environment:
#   run-test.sh [--x11] [--tray] [--wm] -- command [args...]
# The test gets a fresh HOME with its own XDG folders and TMPDIR, so it never
# touches the user's settings, logs or plug-ins. --x11 starts a private Xvfb
# (1280x1024x24 with Composite) and sets DISPLAY; --tray adds a tray host,
# --wm a window manager. Everything started here is stopped on exit.
set -u
x11=0 tray=0 wm=0
while [ $# -gt 0 ]; do
  case "$1" in
    --x11) x11=1 ;;
    --tray) tray=1; x11=1 ;;
    --wm) wm=1; x11=1 ;;
    --) shift; break ;;
    *) echo "run-test.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vorla-test.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$work/run"
export TMPDIR="$work/tmp"
mkdir -p "$HOME/Desktop" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$TMPDIR"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
unset SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS
export LANG=C.UTF-8 LC_ALL=C.UTF-8

if [ "$x11" = 1 ]; then
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY
  export QT_QPA_PLATFORM=xcb
  exec 5> "$work/displayfd"
  Xvfb -displayfd 5 -screen 0 1280x1024x24 +extension Composite -nolisten tcp -noreset \
    >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  exec 5>&-
  for _ in $(seq 1 100); do
    [ -s "$work/displayfd" ] && break
    sleep 0.05
  done
  num=$(head -n1 "$work/displayfd")
  if [ -z "$num" ]; then
    echo "run-test.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1
  fi
  export DISPLAY=":$num"
  if [ "$wm" = 1 ]; then
    openbox >"$work/wm.log" 2>&1 &
    pids+=($!)
    sleep 0.3
  fi
  if [ "$tray" = 1 ]; then
    trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 24 \
      >"$work/tray.log" 2>&1 &
    pids+=($!)
    # Wait until a tray manager owns the system-tray selection.
    for _ in $(seq 1 100); do
      xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1
      if xdotool search --class trayer >/dev/null 2>&1; then break; fi
      sleep 0.05
    done
  fi
else
  export QT_QPA_PLATFORM=offscreen
  unset DISPLAY
fi

"$@"
exit $?
