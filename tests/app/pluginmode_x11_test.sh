#!/usr/bin/env bash
# Plug-in mode of the real program: its exact outputs and what it leaves.
set -u
. "$VORLA_SOURCE_DIR/tests/support/testlib.sh"

out=$("$VORLA" -pluginmode); rc=$?
check "-pluginmode alone prints nothing" equals "$out" ""
check "-pluginmode exits 0" equals "$rc" 0
check "the log has the argument line" \
  grep -qE '^\[[0-9]+_[0-9]+\]\[[0-9-]+\] argv\[1\]: -pluginmode$' "$LOG_DIR/Vorla.log"
check "defaults stored" grep -qx 'hotkey=Meta+Ctrl+A' "$SETTINGS"
check "plug-in mode keeps the first run" grep -qx 'firstrunapp=true' "$SETTINGS"
mkdir -p "$TMPDIR/fresh"
env -u XDG_DATA_HOME HOME="$TMPDIR/fresh" "$VORLA" -pluginmode
check "a fresh home gets its data folder and the log in it" test -s "$TMPDIR/fresh/.local/share/Vorla/log/Vorla.log"
check "upper-case command prints nothing" equals "$("$VORLA" -pluginmode CAPTURE)" ""

# Empty clipboard.
check "no image: empty path" equals "$("$VORLA" -pluginmode SaveClipBoardBmpToFile)" ""
check "no image: false" equals "$("$VORLA" -pluginmode IsClipBoardImage)" "false"
check "no files: empty" equals "$("$VORLA" -pluginmode GetClipboardFiles)" ""

# An image on the clipboard, served by xclip.
img="$TMPDIR/x.png"
/usr/bin/convert -size 40x30 gradient:red-blue "$img"
xclip -selection clipboard -t image/png -i "$img"
check "image: true" equals "$("$VORLA" -pluginmode IsClipBoardImage)" "true"
saved=$("$VORLA" -pluginmode SaveClipBoardBmpToFile)
check "image saved under the temporary folder" \
  bash -c '[[ "$1" =~ ^'"$TMPDIR"'/lgParlen_ck\.[A-Za-z0-9]{6}\.png$ ]]' _ "$saved"
check "saved pixels equal the clipboard's" \
  bash -c '[ "$(/usr/bin/compare -metric AE "$1" "$2" null: 2>&1)" = 0 ]' _ "$saved" "$img"

# Files on the clipboard: two files and a folder (and a file with a blank).
mkdir -p "$TMPDIR/folder"
echo a > "$TMPDIR/one"
echo b > "$TMPDIR/two files"
printf 'file://%s\r\nfile://%s\r\nfile://%s\r\n' "$TMPDIR/one" "$TMPDIR/folder" "$TMPDIR/two%20files" |
  xclip -selection clipboard -t text/uri-list -i
expected=$(printf '%s\r\n%s\r\n' "$TMPDIR/one" "$TMPDIR/two files" | od -c)
check "the two files, each with CR LF" equals "$("$VORLA" -pluginmode GetClipboardFiles | od -c)" "$expected"
# A name with a line end would forge a line: it is skipped.
touch "$TMPDIR/bad"$'\n'"name"
printf 'file://%s\r\nfile://%s\r\n' "$TMPDIR/bad%0Aname" "$TMPDIR/one" | xclip -selection clipboard -t text/uri-list -i
expected=$(printf '%s\r\n' "$TMPDIR/one" | od -c)
check "a name with LF is skipped" equals "$("$VORLA" -pluginmode GetClipboardFiles | od -c)" "$expected"
check "URLs: no image" equals "$("$VORLA" -pluginmode IsClipBoardImage)" "false"

# A clipboard owner that never answers (stopped): each command still ends
# within a few seconds (one second per unanswered question), with no data.
xclip -quiet -selection clipboard -t image/png -i "$img" >/dev/null 2>&1 &
owner=$!
wait_for 5 bash -c 'xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -qx image/png'
kill -STOP "$owner"
for command in IsClipBoardImage SaveClipBoardBmpToFile GetClipboardFiles; do
  answer=$(timeout 10 "$VORLA" -pluginmode "$command"); rc=$?
  check "$command ends with a silent owner" equals "$rc" 0
  case $command in
    IsClipBoardImage) check "$command: false" equals "$answer" "false" ;;
    *) check "$command: nothing" equals "$answer" "" ;;
  esac
done
kill -CONT "$owner"
kill "$owner" 2>/dev/null
wait "$owner" 2>/dev/null

# A FIFO planted at the log path hangs nothing: a log folder others can
# write is refused, and in our own folder a FIFO is no log.
for mode in 0777 0700; do
  rm -rf "$LOG_DIR"
  mkdir -p "$LOG_DIR"
  chmod "$mode" "$LOG_DIR"
  mkfifo "$LOG_DIR/Vorla.log"
  answer=$(timeout 10 "$VORLA" -pluginmode IsClipBoardImage); rc=$?
  check "a FIFO at the log path (folder $mode) hangs nothing" equals "$rc" 0
  check "the command still answers (folder $mode)" equals "$answer" "false"
  check "the FIFO is left as it is (folder $mode)" test -p "$LOG_DIR/Vorla.log"
done
rm -rf "$LOG_DIR"

finish
