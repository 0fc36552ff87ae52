#!/usr/bin/env bash
# Builds the libFuzzer harnesses of the frame readers with clang 14 (AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs them side by side, each seeded with small generated frames, fpack'd ones and the sample frames.
# Not part of the ordinary build or the tests.
#
# Usage: scripts/fuzz.sh [seconds per fuzzer (660)] [processes per fuzzer (2)]
# Findings go to <build>/fuzz-artifacts/<fuzzer>/, logs to <build>/fuzz-logs/.
# Environment: VANTOREL_FUZZ_BUILD_DIR (build-fuzz), VANTOREL_FRAMES_DIR (../shared/frames when present),
# VANTOREL_FUZZ_ONLY (build and make the seeds, do not run).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-660}
processes=${2:-2}
build=${VANTOREL_FUZZ_BUILD_DIR:-build-fuzz}

bash scripts/setup.sh
# The fuzz toolchain is bookworm's clang 14 with its libFuzzer runtime; fpack makes the tile-compressed seeds.
missing=()
for p in clang-14 libclang-rt-14-dev libcfitsio-bin; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
if ((${#missing[@]})); then
    echo "fuzz: installing ${missing[*]}"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Coverage for libFuzzer in every library the harnesses link; the smaller frame limit of VANTOREL_FUZZING keeps a
# hostile header within the fuzzer's memory limit.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DVANTOREL_SANITIZE=ON -DVANTOREL_FUZZ=ON -DVANTOREL_BENCH=OFF \
    "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DVANTOREL_FUZZING=1 -include $PWD/tools/fuzz/SourceLocationShim.h" \
    >/dev/null
cmake --build "$build" --parallel "${VANTOREL_JOBS:-6}" \
    --target FitsReaderFuzzer TileCompressedFuzzer XisfReaderFuzzer vantorel-fuzz-seeds

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
"$build/bin/vantorel-fuzz-seeds" "$seeds/fits" "$seeds/xisf" "$seeds/tile-tables" "$seeds/xisf-blocks"
mkdir -p "$seeds/fz"
for f in u16 u8 i32 rgb bayer extension; do
    fpack -O "$seeds/fz/$f-rows.fz" "$seeds/fits/$f.fits"
    fpack -t 5,4 -O "$seeds/fz/$f-tiles.fz" "$seeds/fits/$f.fits"
done
fpack -w -O "$seeds/fz/u16-whole.fz" "$seeds/fits/u16.fits"
fpack -g -O "$seeds/fz/u16-gzip.fz" "$seeds/fits/u16.fits"

frames=${VANTOREL_FRAMES_DIR:-}
if [ -z "$frames" ] && [ -f ../shared/frames/MANIFEST.md ]; then frames=../shared/frames; fi
extra() { # sample-frame folders that exist, as further read-only seed folders
    for d in "$@"; do if [ -n "$frames" ] && [ -d "$frames/$d" ]; then echo "$frames/$d"; fi; done
}

if [ -n "${VANTOREL_FUZZ_ONLY:-}" ]; then exit 0; fi

logs="$build/fuzz-logs"
mkdir -p "$logs"
run() { # name, dictionary, maximum input length, seed folders...
    local name=$1 dict=$2 maxlen=$3
    shift 3
    local corpus="$build/fuzz-corpus/$name" artifacts="$build/fuzz-artifacts/$name/"
    mkdir -p "$corpus" "$artifacts"
    "$build/bin/$name" "$corpus" "$@" -dict="tools/fuzz/$dict" -max_len="$maxlen" \
        -fork="$processes" -ignore_crashes=1 -max_total_time="$seconds" -rss_limit_mb=2048 \
        -artifact_prefix="$artifacts" >"$logs/$name.log" 2>&1
}

run FitsReaderFuzzer fits.dict 32768 "$seeds/fits" $(extra fits/sep) &
run TileCompressedFuzzer fits.dict 32768 "$seeds/fz" "$seeds/tile-tables" $(extra fz/astropy) &
run XisfReaderFuzzer xisf.dict 16384 "$seeds/xisf" "$seeds/xisf-blocks" $(extra xisf/pixinsight-libxisf-tests xisf/graxpert-pyxisf xisf/pixinsight-exiftool) &
wait
# Each fuzzing process leaves its input file behind.
rm -f /dev/shm/vantorel-fuzz-* "${VANTOREL_FUZZ_TMP:-/nonexistent}"/vantorel-fuzz-* 2>/dev/null || true

status=0
for name in FitsReaderFuzzer TileCompressedFuzzer XisfReaderFuzzer; do
    found=$(find "$build/fuzz-artifacts/$name" -type f | wc -l)
    echo "$name: $(grep -Eo 'cov: [0-9]+' "$logs/$name.log" | tail -1), $found finding(s)"
    if [ "$found" -gt 0 ]; then status=1; fi
done
exit $status
