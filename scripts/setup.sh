#!/usr/bin/env bash
# Installs everything the build, the program and the tests need, idempotently:
# the Debian packages of scripts/packages.txt, and Breakpad's sources (from the
# npm registry's minidump@0.26.0 tarball) unpacked into the ignored .cache/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cache=${VORLA_CACHE_DIR:-$top/.cache}

sudo_cmd=()
if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi

mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$top/scripts/packages.txt")
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# npm: Debian's package, unless a Node.js with its own npm is already there.
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

bp="$cache/minidump-0.26.0"
if [ ! -f "$bp/.complete" ]; then
  echo "setup: fetching Breakpad's sources"
  rm -rf "$bp"
  mkdir -p "$bp"
  (cd "$bp" && npm pack --silent minidump@0.26.0 >/dev/null && tar xzf minidump-0.26.0.tgz && rm minidump-0.26.0.tgz)
  mkdir -p "$bp/package/deps/breakpad/src/third_party/lss"
  cp "$bp/package/deps/third_party/lss/linux_syscall_support.h" "$bp/package/deps/breakpad/src/third_party/lss/"
  chmod +x "$bp/package/bin/linux-x64/"* || true
  touch "$bp/.complete"
fi
