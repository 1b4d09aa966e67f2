#!/usr/bin/env bash
# Sets up, builds and starts Vorla. Without a display it starts a private
# Xvfb with a tray host first (VNC or a screenshot shows it).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
build=${VORLA_BUILD_DIR:-$top/build}
exe="$build/Vorla.app/Contents/MacOS/Vorla"

# Register the halvanevorla: URL scheme for this user, so a browser's link
# reaches the program.
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
cp "$build/Vorla.app/Contents/Resources/Vorla.desktop" "$apps/Vorla.desktop"
mimeapps="${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
mkdir -p "$(dirname "$mimeapps")"
touch "$mimeapps"
if ! grep -q '^x-scheme-handler/halvanevorla=' "$mimeapps"; then
  grep -q '^\[Default Applications\]' "$mimeapps" || printf '[Default Applications]\n' >> "$mimeapps"
  sed -i '/^\[Default Applications\]/a x-scheme-handler/halvanevorla=Vorla.desktop' "$mimeapps"
fi

if [ -n "${DISPLAY:-}" ]; then
  exec "$exe" "$@"
fi

echo "run: no display; starting Xvfb on :77 with a tray host"
Xvfb :77 -screen 0 1280x1024x24 +extension Composite -nolisten tcp >/tmp/vorla-xvfb.log 2>&1 &
helpers=($!)
trap 'kill "${helpers[@]}" 2>/dev/null' EXIT INT TERM
export DISPLAY=:77
sleep 1
trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 24 \
  >/tmp/vorla-trayer.log 2>&1 &
helpers+=($!)
sleep 0.5
"$exe" "$@"
