#!/usr/bin/env bash
# No folder includes a header of a folder above it. The layers, lowest
# first, each with the pattern of its headers; the plug-ins sit beside the
# program and use only base/, http/ and platform/plugin/ of it.
set -euo pipefail
cd "$(dirname "$0")/.."
folders=(base http platform shell editor/items editor app)
headers=('base/' 'http/' 'platform/' 'shell/' 'editor/items/' 'editor/[^/"]+"' 'app/')
status=0

# check <folder> <pattern of the headers it must not include>
check() {
  local hits
  hits=$(grep -rnE --include='*.h' --include='*.cpp' "#include \"$2" "$1" || true)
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
exit $status
