#!/usr/bin/env bash
# The layer check against a copy of the tree: it passes on the tree as it
# is and fails, naming the file, on each include planted across a layer of
# the plug-ins.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

copy_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/scripts"
  cp "$root/scripts/check-layers.sh" "$work/tree/scripts/"
  for dir in base http platform shell editor app plugins; do
    cp -r "$root/$dir" "$work/tree/$dir"
  done
}

failures=0
copy_tree
if ! "$work/tree/scripts/check-layers.sh" >"$work/out" 2>&1; then
  echo "FAIL: the tree as it is does not pass:"; cat "$work/out"; failures=1
fi

# plant <file under the tree> <include line>: the check must fail and name the file.
plant() {
  copy_tree
  printf '%s\n' "$2" >>"$work/tree/$1"
  if "$work/tree/scripts/check-layers.sh" >"$work/out" 2>&1; then
    echo "FAIL: $1 including $2 passed"; failures=1
  elif ! grep -q "$1" "$work/out"; then
    echo "FAIL: $1 including $2 failed without naming it:"; cat "$work/out"; failures=1
  else
    echo "ok: $1 including $2 is refused"
  fi
}

plant plugins/hvzun/src/vx/vx_tools.cpp '#include "npzun/zunObject.h"'
plant plugins/hvzun/src/vx/vx_url.cpp '#include "plugins/hvzun/src/npzun/helper.h"'
plant plugins/npapi/npn_glue.cpp '#include "npzun/helper.h"'
plant plugins/npapi/async_call.cpp '#include "plugins/hvzun/src/npzun/zunPlugin.h"'
plant plugins/npapi/npp_glue.cpp '#include "plugins/parlen/plugin.h"'
plant plugins/parlen/plugin.cpp '#include "npzun/zunPlugin.h"'
plant plugins/parlen/chelper.cpp '#include "vx/vx_tools.h"'
plant plugins/hvzun/src/npzun/zunPlugin.cpp '#include "plugins/parlen/scriptable.h"'
plant plugins/hvzun/src/vx/vx_tools.h '#include "plugins/parlen/chelper.h"'
exit $failures
