#!/usr/bin/env bash
# Fuzzes the readers of outside files with libFuzzer.
#   ./scripts/fuzz.sh [SECONDS] [TARGET]      (default 60, fuzz_volumereader)
# Targets: fuzz_volumereader (.qzvolume description and voxel reader),
# fuzz_formatreaders (NRRD, MetaImage, NIfTI, DICOM and DICOMDIR readers, the
# format told by content), fuzz_viewfile (view files, and that a view read is
# written and read back unchanged), fuzz_presets (transfer-function files,
# applied to several volumes' values and read back unchanged).
# Builds into build-fuzz/ with clang (installed with apt when missing). The
# corpus grows in build-fuzz/corpus-TARGET; crashing inputs land in
# build-fuzz/crashes.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
target="${2:-fuzz_volumereader}"

./scripts/install-deps.sh
./scripts/install-deps.sh clang libclang-rt-14-dev

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCALDRITH_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --parallel "$(nproc)" --target "$target"

corpus="build-fuzz/corpus-$target"
mkdir -p "$corpus" build-fuzz/crashes
if [ "$target" = fuzz_volumereader ]; then
    cp -n tests/fuzz/seeds/* "$corpus"/
    # The sample volumes' own descriptions, each with the start of its data.
    if [ -d build/volumes ]; then
        for desc in build/volumes/*.qzvolume; do
            data="build/volumes/$(sed -n 's/^DataFile=//p' "$desc" | tr -d '\r')"
            seed="$corpus/sample-$(basename "$desc" .qzvolume)"
            [ -f "$data" ] && [ ! -e "$seed" ] && { cat "$desc"; printf '\0'; head -c 65536 "$data"; } > "$seed"
        done
    fi
elif [ "$target" = fuzz_viewfile ]; then
    cp -n tests/fuzz/seeds-view/* "$corpus"/
elif [ "$target" = fuzz_presets ]; then
    cp -n renderer/presets/*.json "$corpus"/
else
    # Inputs that once stopped a library, then the generated files of each
    # format, behind the byte that picks it.
    cp -n tests/fuzz/seeds-formats/* "$corpus"/
    # Valid files with a world matrix, for the orientation paths, and small
    # time series, for the frames.
    cp -n tests/fuzz/seeds-formats-oriented/* tests/fuzz/seeds-formats-series/* "$corpus"/
    f=build/volumes/formats
    seed() { [ -f "$2" ] && [ ! -e "$corpus/$3" ] && { printf "$1"; cat "$2"; } > "$corpus/$3"; true; }
    seed '\000' "$f/steps.nrrd" nrrd
    seed '\001' "$f/steps.mha" mha
    seed '\003' "$f/steps.nii.gz" nii-gz
    seed '\004' "$f/steps_dicom/slice0000.dcm" dcm
    seed '\005' "$f/ml64.nii.gz" no-suffix
fi

# Leaks inside Qt are Qt's (QJsonObject leaks the keys of an object with a
# key twice when it is read); the suppressions name libraries, never ours.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS="suppressions=$PWD/tests/sanitize/lsan.supp:print_suppressions=0" \
    "build-fuzz/tests/fuzz/$target" "$corpus" -max_total_time="$seconds" \
        -rss_limit_mb=2048 -timeout=20 -max_len=262144 \
        -artifact_prefix=build-fuzz/crashes/ -print_final_stats=1
