#!/usr/bin/env bash
# The plug-in URL commands of the real program, started by the URL with
# nothing running: "/installplugins" installs and exits by itself,
# "/uninstallplugins" removes and exits. Run from a copy of the built
# bundle that carries both plug-ins, under a home folder with an apostrophe
# and non-ASCII letters, and from the built bundle as it is.
set -u
. "$VORLA_SOURCE_DIR/tests/support/testlib.sh"

url() { printf 'halvanevorla://capture.halvane.com%s' "$1"; }

run_url() {  # run_url vorla path: the program must end by itself
  timeout 20 "$1" "$(url "$2")" >/dev/null 2>&1
}

# A copy of the built bundle; a stand-in upload plug-in when the build has
# none yet.
app="$TMPDIR/it's a copy/Vorla.app"
mkdir -p "$(dirname "$app")"
cp -a "$VORLA_BUNDLE_DIR" "$app"
if [ ! -d "$app/Contents/PlugIns/hvzun.plugin" ]; then
  mkdir -p "$app/Contents/PlugIns/hvzun.plugin/Contents/MacOS"
  printf 'stand-in' > "$app/Contents/PlugIns/hvzun.plugin/Contents/MacOS/libhvzun.so"
fi

export HOME="$HOME/Zoë's home ü"
mkdir -p "$HOME"
plugins="$HOME/.mozilla/plugins"

run_url "$app/Contents/MacOS/Vorla" /installplugins; rc=$?
check "the install command exits by itself with 0" equals "$rc" 0
check "Parlen.plugin is installed" test -d "$plugins/Parlen.plugin"
check "hvzun.plugin is installed" test -d "$plugins/hvzun.plugin"
check "the installed Parlen.plugin holds an executable Vorla" \
  test -x "$plugins/Parlen.plugin/Contents/MacOS/Vorla"
check "the program copied is the program" cmp -s "$app/Contents/MacOS/Vorla" \
  "$plugins/Parlen.plugin/Contents/MacOS/Vorla"
check "the installed Parlen.plugin holds the frameworks" test -d "$plugins/Parlen.plugin/Contents/Frameworks"
check "the installed Parlen.plugin holds the resources" \
  test -f "$plugins/Parlen.plugin/Contents/Resources/camera.wav"
check "a browser finds libParlen.so" test -L "$plugins/libParlen.so" -a -f "$plugins/libParlen.so"
check "a browser finds libhvzun.so" test -L "$plugins/libhvzun.so" -a -f "$plugins/libhvzun.so"
check "the installer logged its steps" log_has "install plugin["

run_url "$app/Contents/MacOS/Vorla" /uninstallplugins; rc=$?
check "the remove command exits by itself with 0" equals "$rc" 0
check "Parlen.plugin is removed" test ! -e "$plugins/Parlen.plugin"
check "hvzun.plugin is removed" test ! -e "$plugins/hvzun.plugin"
check "the library links are removed" test ! -L "$plugins/libParlen.so" -a ! -L "$plugins/libhvzun.so"

# The built bundle itself installs whichever plug-ins it carries.
run_url "$VORLA" /installplugins; rc=$?
check "the built program's install command exits with 0" equals "$rc" 0
check "the built bundle's mail-page plug-in is installed with the program" \
  test -x "$plugins/Parlen.plugin/Contents/MacOS/Vorla"
if [ -d "$VORLA_BUNDLE_DIR/Contents/PlugIns/hvzun.plugin" ]; then
  check "and its upload plug-in" test -d "$plugins/hvzun.plugin"
  # A browser finds the installed upload plug-in through its link, loads it
  # and lists it under its name.
  loads_as() {  # loads_as library name
    "$VORLA_BINARY_DIR/tests/npapi/npapi-host" "$1" 2>/dev/null | grep -qxF "name: $2"
  }
  check "a browser loads the installed upload plug-in" \
    loads_as "$plugins/libhvzun.so" "Halvane ZUN Plug-in"
else
  check "a build without the upload plug-in says so" log_has "carries no hvzun.plugin"
fi
run_url "$VORLA" /uninstallplugins
check "and removed" test ! -e "$plugins/Parlen.plugin" -a ! -e "$plugins/hvzun.plugin"
finish
