#!/usr/bin/env bash
# Measures Caldrith on the sample volumes (64^3, 128^3 and 256^3 Marschner-Lobb)
# at 800x700 with depth of field off and on, through `caldrith --benchmark`,
# and prints a Markdown table; a second one times windows that leave much of
# a volume transparent (empty space skipped) at two spacings, and with
# --large a third opens the large samples (1024^3 8-bit, 512x512x2048 16-bit;
# written once, 3 GiB) under the default GPU memory budget and one that holds
# them whole, and reports their level, textures, bytes per voxel and peak
# memory. A table of a time series (128^3, 16 frames) gives what showing a
# frame costs when the GPU holds it and when it must be prepared, under the
# default budget and one that holds four frames. Then, where
# ../shared/tools/peer_vtk_bench.py
# and Debian's python3-vtk9 are present, a second table times full frames at
# 800x700 and 1600x1400, slice spacing 0.01 and 0.005, beside VTK's GPU ray
# caster on the same volumes, machine and run, and a last one VTK's frames on
# ml256's whole and sparse windows at both spacings, with its own opacity
# unit and with Caldrith's (the same picture at both). Needs a display; without one
# it starts a virtual X server. Usage: scripts/benchmark.sh [--large] [FRAMES]
set -euo pipefail
cd "$(dirname "$0")/.."
large=0
if [ "${1:-}" = --large ]; then
    large=1
    shift
fi
frames="${1:-20}"

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 2048x2048x24" "$0" "$@"
fi

./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build --parallel "$(nproc)" > /dev/null
./build/caldrith-samples --output build/volumes ml64 ml128 ml256 ellipsoids ctphantom ml128-series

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

echo
echo "| volume | window | depth of field | spacing 0.01 (ms) | spacing 0.005 (ms) | 0.005 / 0.01 |"
echo "|---|---|---|---|---|---|"
ratio2() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
# Frames of a few milliseconds: more of them, for a median that holds from
# run to run.
sparse_frames=$((frames > 60 ? frames : 60))
# The CT phantom stores HU + 1024: its bone and contrast window, 150 to 600 HU.
for case in "ml256 --window 0,1" "ml256 --window 0.5,1" "ml256 --window 0.7,1" \
    "ellipsoids --window 0.3,1" "ctphantom --window-values 1174,1624"; do
    read -r v option w <<< "$case"
    for dof in off on; do
        extra=()
        [ "$dof" = off ] && extra=(--no-dof)
        common=("build/volumes/$v.qzvolume" --benchmark "$sparse_frames" "$option" "$w")
        coarse=$(field "$(./build/caldrith "${common[@]}" --slice-spacing 0.01 "${extra[@]}" \
            2>/dev/null)" frame_ms median)
        fine=$(field "$(./build/caldrith "${common[@]}" --slice-spacing 0.005 "${extra[@]}" \
            2>/dev/null)" frame_ms median)
        label="$w"
        [ "$option" = --window-values ] && label="values $w"
        echo "| $v | $label | $dof | $coarse | $fine | $(ratio2 "$fine" "$coarse") |"
    done
done

echo
echo "| time series | budget | frames held | frame shown from the GPU (ms) | frame prepared (ms) | load (ms) | frame median (ms) |"
echo "|---|---|---|---|---|---|---|"
for budget in 0 100; do
    extra=()
    [ "$budget" = 0 ] || extra=(--gpu-memory "$budget")
    json=$(./build/caldrith build/volumes/ml128-series.nii --benchmark 8 --slice-spacing 0.01 --no-dof \
        "${extra[@]}" 2>/dev/null)
    load=$(awk -v r="$(field "$json" load_ms read)" -v c="$(field "$json" load_ms compute)" \
        -v u="$(field "$json" load_ms upload)" 'BEGIN { print r + u + c }')
    echo "| ml128-series | $([ "$budget" = 0 ] && echo default || echo "$budget MiB") |" \
         "$(grep -oP '"held":\K[0-9]+' <<< "$json") | $(field "$json" series switch_ms) |" \
         "$(field "$json" series prepare_ms) | $load | $(field "$json" frame_ms median) |"
done

if [ "$large" = 1 ]; then
    for v in ml1024 ellipsoids-tall; do
        [ -f "build/volumes/$v.qzvolume" ] || ./build/caldrith-samples --output build/volumes "$v"
    done
    echo
    echo "| volume | budget | level | textures | GPU bytes per file voxel | read (ms) | smoothing + gradients (ms) | frame median (ms) | preview median (ms) | peak memory (MB) |"
    echo "|---|---|---|---|---|---|---|---|---|---|"
    # The default budget, then one that holds each at its full resolution.
    for run in "ml1024 0" "ml1024 8192" "ellipsoids-tall 0" "ellipsoids-tall 4096"; do
        read -r v budget <<< "$run"
        extra=()
        [ "$budget" = 0 ] || extra=(--gpu-memory "$budget")
        json=$(./build/caldrith "build/volumes/$v.qzvolume" --benchmark 3 --slice-spacing 0.01 --no-dof \
            "${extra[@]}" 2>/dev/null)
        level=$(grep -oP '"level":\K[0-9]+' <<< "$json")
        textures=$(grep -oP '"textures":\K[0-9]+' <<< "$json")
        bytes=$(grep -oP '"gpu_bytes_per_voxel":\K[0-9.e-]+' <<< "$json")
        peak=$(grep -oP '"peak_rss_mb":\K[0-9.]+' <<< "$json" | awk '{ printf "%d", $1 }')
        echo "| $v | $([ "$budget" = 0 ] && echo default || echo "$budget MiB") | $level | $textures | $bytes |" \
             "$(field "$json" load_ms read) | $(field "$json" load_ms compute) |" \
             "$(field "$json" frame_ms median) | $(field "$json" preview_ms median) | $peak |"
    done
fi

peer=../shared/tools/peer_vtk_bench.py
if [ ! -f "$peer" ] || ! /usr/bin/python3 -c 'import vtk' 2> /dev/null; then
    echo
    echo "No comparison with VTK: it needs $peer and Debian's python3-vtk9 (see PEER_BENCH.md there)."
    exit 0
fi
peer_median() { # the median of the peer's RESULT line
    grep -oP '^RESULT .*"median_ms": *\K[0-9.]+' <<< "$1" | head -1 | awk '{ printf "%g", ($1 < 100 ? int($1 * 10 + 0.5) / 10 : int($1 + 0.5)) }'
}
ratio() { ratio2 "$@"; }
echo
echo "| volume | size | spacing | plain (ms) | depth of field (ms) | VTK (ms) | plain / VTK | depth of field / VTK |"
echo "|---|---|---|---|---|---|---|---|"
for v in ml128 ml256; do
    n="${v#ml}"
    for size in 800x700 1600x1400; do
        for spacing in 0.01 0.005; do
            common=("build/volumes/$v.qzvolume" --benchmark "$frames" --size "$size" --slice-spacing "$spacing")
            plain=$(field "$(./build/caldrith "${common[@]}" --no-dof 2>/dev/null)" frame_ms median)
            dof=$(field "$(./build/caldrith "${common[@]}" 2>/dev/null)" frame_ms median)
            vtk=$(peer_median "$(/usr/bin/python3 "$peer" "build/volumes/$v.raw" --dims "$n" "$n" "$n" \
                --type uint8 --size "$size" --frames "$frames" --sample-distance "$spacing" \
                --mode offscreen --json 2>/dev/null)")
            echo "| $v | $size | $spacing | $plain | $dof | $vtk | $(ratio "$plain" "$vtk") | $(ratio "$dof" "$vtk") |"
        done
    done
done

# VTK on ml256's whole window and its sparse windows: the peer ramps its
# opacity over the whole type range, so it is given the volume with the
# window's ramp in its voxels ((v - low) / (1 - low), 8 bits; the colour
# differs, the samples and opacities do not). Its opacity unit follows the
# sample distance, so each of its samples is as opaque at either spacing
# and its picture grows more opaque at the finer one; with the unit fixed
# at 0.01 (scripts/vtk_fixed_unit.py) it corrects each sample's opacity for
# the spacing as Caldrith does, and its picture stays the same.
echo
echo "| volume | window | VTK 0.01 (ms) | VTK 0.005 (ms) | VTK 0.005 / 0.01 | VTK, unit 0.01: 0.01 (ms) | 0.005 (ms) | 0.005 / 0.01 |"
echo "|---|---|---|---|---|---|---|---|"
for low in 0 0.5 0.7; do
    raw="build/volumes/peer-ml256-window-$low.raw"
    [ "$low" = 0 ] && raw=build/volumes/ml256.raw
    [ -f "$raw" ] || /usr/bin/python3 -c '
import sys
import numpy as np
v = np.fromfile(sys.argv[1], np.uint8).astype(np.float64)
low = float(sys.argv[2]) * 255.0
np.clip(np.round((v - low) * 255.0 / (255.0 - low)), 0, 255).astype(np.uint8).tofile(sys.argv[3])
' build/volumes/ml256.raw "$low" "$raw"
    times=()
    for run in "" scripts/vtk_fixed_unit.py; do
        for spacing in 0.01 0.005; do
            times+=("$(peer_median "$(/usr/bin/python3 $run "$peer" "$raw" --dims 256 256 256 \
                --type uint8 --frames "$frames" --sample-distance "$spacing" --mode offscreen \
                --json 2>/dev/null)")")
        done
    done
    echo "| ml256 | $low,1 | ${times[0]} | ${times[1]} | $(ratio2 "${times[1]}" "${times[0]}") |" \
         "${times[2]} | ${times[3]} | $(ratio2 "${times[3]}" "${times[2]}") |"
done
