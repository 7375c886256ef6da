#!/usr/bin/env bash
# Fuzzes the volume description parser and the voxel reader with libFuzzer.
#   ./scripts/fuzz.sh [SECONDS]      (default 60)
# Builds into build-fuzz/ with clang (installed with apt when missing). The
# corpus grows in build-fuzz/corpus; crashing inputs land in build-fuzz/crashes.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

./scripts/install-deps.sh
./scripts/install-deps.sh clang libclang-rt-14-dev

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCALDRITH_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --parallel "$(nproc)" --target fuzz_volumereader

corpus=build-fuzz/corpus
mkdir -p "$corpus" build-fuzz/crashes
cp -n tests/fuzz/seeds/* "$corpus"/
# The sample volumes' own descriptions, each with the start of its data.
if [ -d build/volumes ]; then
    for desc in build/volumes/*.qzvolume; do
        data="build/volumes/$(sed -n 's/^DataFile=//p' "$desc" | tr -d '\r')"
        seed="$corpus/sample-$(basename "$desc" .qzvolume)"
        [ -f "$data" ] && [ ! -e "$seed" ] && { cat "$desc"; printf '\0'; head -c 65536 "$data"; } > "$seed"
    done
fi

ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    build-fuzz/tests/fuzz/fuzz_volumereader "$corpus" -max_total_time="$seconds" \
        -rss_limit_mb=2048 -timeout=20 -max_len=262144 \
        -artifact_prefix=build-fuzz/crashes/ -print_final_stats=1
