#!/usr/bin/env bash
# No folder includes a header of a folder above it. The layers, lowest
# first, each with the pattern of its headers; the plug-ins sit beside the
# program and use only base/, http/ and platform/plugin/ of it, and have
# layers of their own (below).
set -euo pipefail
cd "$(dirname "$0")/.."
folders=(base http platform shell editor/items editor app)
headers=('base/' 'http/' 'platform/' 'shell/' 'editor/items/' 'editor/[^/"]+"' 'app/')
status=0

# check <folder> <pattern of the headers it must not include>
check() {
  local hits
  hits=$(grep -rnE --include='*.h' --include='*.cpp' "#include \"($2)" "$1" || true)
  if [ -n "$hits" ]; then
    printf '%s includes a header of a higher folder:\n%s\n' "$1" "$hits"
    status=1
  fi
}

for ((i = 0; i < ${#folders[@]}; i++)); do
  for ((j = i + 1; j < ${#folders[@]}; j++)); do
    check "${folders[i]}" "${headers[j]}"
  done
  check "${folders[i]}" 'plugins/'
done
check platform/plugin 'platform/qt/'
check platform/qt 'platform/plugin/'
for pattern in 'platform/qt/' 'shell/' 'editor/' 'app/'; do
  check plugins "$pattern"
done

# Inside plugins/: the browser-call layer below everything; the upload
# plug-in's support library vx below its plug-in npzun; the two plug-ins
# beside each other, neither including the other. The upload plug-in's
# headers are included as "vx/..." and "npzun/...", or by their full path.
vx='vx/|plugins/hvzun/src/vx/'
npzun='npzun/|plugins/hvzun/src/npzun/'
check plugins/npapi "plugins/hvzun/|plugins/parlen/|$vx|$npzun"
check plugins/hvzun/src/vx "$npzun|plugins/parlen/"
check plugins/hvzun 'plugins/parlen/'
check plugins/parlen "plugins/hvzun/|$vx|$npzun"
exit $status
