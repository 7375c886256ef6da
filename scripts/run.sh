#!/usr/bin/env bash
# Installs what is missing, builds Caldrith (Release) into build/ and starts it.
# Arguments are passed to the viewer (see ./build/caldrith --help); without a
# volume among them (a file of a format it reads, or a folder of DICOM files)
# it opens a generated sample volume.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<'MSG'
No display found: Caldrith is a desktop program and needs an X11 or Wayland session.
Start it from a desktop session, or run it on a virtual X server:
    xvfb-run -a -s "-screen 0 1280x1024x24" ./scripts/run.sh
MSG
    exit 1
fi

# Without a volume named, open one of the generated samples. What names a
# volume is asked of the viewer itself: one format a line, "NAME: SUFFIXES".
mapfile -t suffixes < <(./build/caldrith --list-formats 2>/dev/null | sed 's/^[^:]*: //' | tr ' ' '\n')
named=no
for argument in "$@"; do
    lower="${argument,,}"
    for suffix in "${suffixes[@]}"; do
        suffix="${suffix,,}"
        case "$suffix" in
            .*) [[ "$lower" == *"$suffix" ]] && named=yes ;;
            ?*) [[ "$(basename -- "$lower")" == "$suffix" ]] && named=yes ;;
        esac
    done
    [ -d "$argument" ] && named=yes
done
if [ "$named" = no ]; then
    set -- build/volumes/ml128.qzvolume "$@"
fi

exec ./build/caldrith "$@"
