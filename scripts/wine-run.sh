#!/usr/bin/env bash
# wine-run.sh PREFIX PROGRAM [ARGUMENTS...]: runs a Windows program of the cross-build under
# wine64 in the wine prefix PREFIX, creating the prefix first when it does not exist yet (once,
# even when several programs start at the same time).
#
# The ASPI library beside a program is always the one the program loads: wine would otherwise
# take its own built-in wnaspi32.dll.
set -euo pipefail

prefix=$(realpath -m "$1")  # wine takes only an absolute prefix
shift
wine=${MAVREK_WINE:-/usr/lib/wine/wine64}
[[ -x $wine ]] || { echo "wine-run: $wine not found (package wine64)" >&2; exit 1; }

export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="wnaspi32=n,b${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
# No desktop integration (menus, file associations) for a test prefix.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;$WINEDLLOVERRIDES"

# The marker is written once wineboot has finished setting the prefix up.
ready=$prefix/.mavrek-prefix-ready
if [[ ! -f $ready ]]; then
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [[ ! -f $ready ]]; then
    echo "wine-run: creating the wine prefix $prefix" >&2
    "$wine" wineboot --init >/dev/null 2>&1 || { echo "wine-run: wineboot failed in $prefix" >&2; exit 1; }
    touch "$ready"
  fi
  flock -u 9
  exec 9>&-
fi

exec "$wine" "$@"
