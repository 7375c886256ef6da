#!/usr/bin/env bash
# Installs, with Debian's apt, what Caldrith needs to build, run and test, or,
# given package names, those (the fuzz and sanitizer scripts name theirs).
# Idempotent: only packages that are not installed yet are fetched.
set -euo pipefail

packages=(
    build-essential      # compiler and make
    cmake
    qtbase5-dev          # Qt Core, Gui, Widgets, Test and OpenGL headers
    qtbase5-dev-tools    # moc, uic, rcc
    zlib1g-dev
    libgl-dev
    libgl1-mesa-dri      # llvmpipe, the software OpenGL driver
    libglx-mesa0
    xvfb                 # virtual X server for GL tests and headless runs
    xauth
    libxcb1-dev          # tests act as a window manager (close requests, window lookup)
    openbox              # a real window manager, for the focus tests that need one
    fonts-dejavu-core    # Qt widgets need at least one font to lay out text
    libnifti2-dev        # NIfTI-1 and NIfTI-2 (nifticlib)
    libteem-dev          # NRRD (teem)
    libgdcm-dev          # DICOM (GDCM)
    libavcodec-dev       # movies: MP4 (H.264), WebM (VP9) and GIF encoders (FFmpeg)
    libavformat-dev      # movies: the MP4, WebM and GIF containers
    libavutil-dev
    libswscale-dev       # movies: RGB frames into the encoders' pixel formats
    pkg-config           # finds FFmpeg's libraries
    python3-nibabel      # tests: where nibabel puts a NIfTI's voxels, to compare with
    python3-pydicom      # tests: the same for DICOM
)

if [ $# -gt 0 ]; then
    packages=("$@")
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    sudo_cmd=()
elif command -v sudo >/dev/null 2>&1; then
    sudo_cmd=(sudo)
else
    echo "error: packages are missing (${missing[*]}) and neither root nor sudo is available" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
