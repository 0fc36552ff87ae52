#!/usr/bin/env bash
# Builds a private LibRaw 0.21 (thread-safe libraw_r.so.23) from Debian trixie's source package into
# .cache/libraw/ of the repository. Debian bookworm ships only LibRaw 0.20, which the program refuses, so the
# tests and the driver use this build instead; nothing is installed into the system.
# Idempotent: once the library is there the script returns at once without a word.
set -euo pipefail
cd "$(dirname "$0")/.."

root="$PWD/.cache/libraw"
lib="$root/lib/libraw_r.so.23"
stamp="$root/lib/.built"
# Bump when the way the library is built changes, so that an older cached build is rebuilt.
# LIBRAW_USE_CALLOC_INSTEAD_OF_MALLOC: LibRaw's buffers start zeroed, so samples that a damaged file does not
# decode read as 0 instead of whatever the heap held before (which made results vary from run to run).
cppflags="-DLIBRAW_USE_CALLOC_INSTEAD_OF_MALLOC"
recipe="trixie-2 --disable-static --enable-jpeg --enable-zlib --enable-lcms --disable-jasper CPPFLAGS=$cppflags"

if [ -f "$lib" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$recipe" ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive

# apt may be busy with another installer on a shared machine: wait for its locks instead of failing.
apt_retry() {
    local i
    for i in 1 2 3 4 5 6 7 8 9 10; do
        if "$@"; then return 0; fi
        echo "build-libraw: '$*' failed, retrying in 10 s ($i)" >&2
        sleep 10
    done
    "$@"
}

echo "build-libraw: building LibRaw 0.21 from Debian trixie's source package into $root"

# A deb-src entry for trixie, in a sources file of its own, unless some source list already has one.
has_trixie_src() {
    grep -rqsE '^[[:space:]]*deb-src[[:space:]].*[[:space:]]trixie([[:space:]]|$)' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null && return 0
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        # deb822 stanzas: one with deb-src among its Types and trixie among its Suites.
        perl -00 -ne '$hit = 1 if /^Types:[^\n]*deb-src/mi && /^Suites:[^\n]*\btrixie\b(?!-)/mi; END { exit($hit ? 0 : 1) }' \
            "$f" && return 0
    done
    return 1
}
# The mirror this machine already uses for bookworm's main packages serves trixie's sources too.
debian_mirror() {
    local uri
    uri=$(awk '/^[[:space:]]*deb[[:space:]]/ && /[[:space:]]bookworm([[:space:]]|$)/ {
              for (i = 2; i <= NF; i++) if ($i ~ /^[a-z+]+:\/\//) { print $i; exit } }' \
              /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | head -n 1)
    if [ -z "$uri" ]; then
        uri=$(perl -00 -ne 'if (/^Types:[^\n]*\bdeb(\s|$)/mi && /^Suites:[^\n]*\bbookworm\b(?!-)/mi && /^URIs:\s*(\S+)/mi) { print "$1\n"; exit }' \
                  /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
    fi
    printf '%s' "$uri"
}
if ! has_trixie_src; then
    mirror=$(debian_mirror)
    if [ -z "$mirror" ]; then
        echo "build-libraw: no Debian bookworm source in /etc/apt to take the mirror from" >&2
        exit 1
    fi
    printf 'Types: deb-src\nURIs: %s\nSuites: trixie\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$mirror" | $SUDO tee /etc/apt/sources.list.d/trixie-src.sources >/dev/null
fi

# Fetch the index only when apt does not know trixie's libraw source yet.
if ! apt-cache showsrc libraw 2>/dev/null | grep -qE '^Version: 0\.21\.'; then
    apt_retry $SUDO apt-get update -qq -o DPkg::Lock::Timeout=120
fi

download="$root/download"
rm -rf "$download" "$root/src"
mkdir -p "$download" "$root/src" "$root/lib"
chmod 777 "$download" # the apt download sandbox user writes here
(
    cd "$download"
    # A plain `apt-get source` stops on a missing .dsc here, although both tarballs arrive; fetch each alone.
    apt_retry apt-get source -qq --tar-only libraw/trixie >/dev/null
    apt_retry apt-get source -qq --diff-only libraw/trixie >/dev/null
)

orig=$(ls "$download"/libraw_*.orig.tar.* | head -n 1)
debian=$(ls "$download"/libraw_*.debian.tar.* | head -n 1)
tar -xf "$orig" -C "$root/src" --strip-components=1
tar -xf "$debian" -C "$root/src"

cd "$root/src"
if [ -f debian/patches/series ]; then
    while read -r patch_name _; do
        case "$patch_name" in '' | '#'*) continue ;; esac
        patch -p1 --quiet --forward <"debian/patches/$patch_name"
    done <debian/patches/series
fi

log="$root/build.log"
{
    autoreconf -i
    ./configure --disable-static --enable-jpeg --enable-zlib --enable-lcms --disable-jasper CPPFLAGS="$cppflags"
    make -j"$(nproc)"
} >"$log" 2>&1 || {
    echo "build-libraw: the LibRaw build failed; the last lines of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
}

built=$(ls lib/.libs/libraw_r.so.23.* | head -n 1)
cp -f "$built" "$lib.tmp"
mv -f "$lib.tmp" "$lib"
# The headers serve only the test that compares the binding's offsets with the compiler's.
rm -rf "$root/include"
mkdir -p "$root/include"
cp -r libraw "$root/include/"
printf '%s' "$recipe" >"$stamp"
echo "build-libraw: done: $lib"
