#!/usr/bin/env bash
# Measures Caldrith on the sample volumes (64^3, 128^3 and 256^3 Marschner-Lobb)
# at 800x700 with depth of field off and on, through `caldrith --benchmark`,
# and prints a Markdown table. Needs a display; without one it starts a
# virtual X server. Usage: scripts/benchmark.sh [FRAMES]
set -euo pipefail
cd "$(dirname "$0")/.."
frames="${1:-20}"

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build --parallel "$(nproc)" > /dev/null
./build/caldrith-samples --output build/volumes ml64 ml128 ml256

field() { # field JSON GROUP KEY: one number out of the benchmark's JSON line
    grep -oP "[{,]\"$2\":\{[^}]*\"$3\":\K[0-9.]+" <<< "$1" | awk '{ printf "%g", ($1 < 100 ? int($1 * 10 + 0.5) / 10 : int($1 + 0.5)) }'
}

echo "| volume | depth of field | frame median (ms) | frame p90 (ms) | slices | preview median (ms) | preview p90 (ms) | preview slices | read (ms) | upload (ms) | smoothing + gradients (ms) |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for v in ml64 ml128 ml256; do
    for dof in off on; do
        extra=()
        [ "$dof" = off ] && extra=(--no-dof)
        json=$(./build/caldrith "build/volumes/$v.qzvolume" --benchmark "$frames" "${extra[@]}" 2>/dev/null)
        echo "| $v | $dof | $(field "$json" frame_ms median) | $(field "$json" frame_ms p90) |" \
             "$(field "$json" slices drawn) | $(field "$json" preview_ms median) |" \
             "$(field "$json" preview_ms p90) | $(field "$json" preview_slices drawn) |" \
             "$(field "$json" load_ms read) |" \
             "$(field "$json" load_ms upload) | $(field "$json" load_ms compute) |"
    done
done
