#!/bin/bash
# Builds libcurl as a static library for Windows from Debian's curl source package (the release's
# version), with MinGW-w64 and CMake: HTTP and HTTPS only, TLS by Schannel, no other library.
#
#   build.sh <win32|win64> <install-dir> <cache-dir>
#
# <install-dir> receives include/curl/*.h and lib/libcurl.a. <cache-dir> holds the fetched source
# tree, shared by both architectures. Re-running with the result in place and this recipe unchanged
# does nothing; objects are kept in <install-dir>-build.
set -euo pipefail

if [[ $# -ne 3 ]]; then
    echo "usage: $0 <win32|win64> <install-dir> <cache-dir>" >&2
    exit 2
fi
arch=$1
install_dir=$(realpath -m "$2")
cache_dir=$(realpath -m "$3")
recipe_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

case $arch in
    win32) triplet=i686-w64-mingw32 ;;
    win64) triplet=x86_64-w64-mingw32 ;;
    *) echo "curl: unknown architecture '$arch' (expected win32 or win64)" >&2; exit 2 ;;
esac

log() { echo "curl[$arch]: $*" >&2; }

# The recipe's identity: its own files and the architecture. A change to any of them rebuilds.
recipe_id=$( (cd "$recipe_dir" && cat build.sh ../fetch-debian-source.sh; echo "$arch") | sha256sum | cut -d' ' -f1)
stamp=$install_dir/.recipe
library=$install_dir/lib/libcurl.a
if [[ -f $library && -f $stamp && $(<"$stamp") == "$recipe_id" ]]; then
    exit 0
fi

cc=$triplet-gcc-posix
for tool in "$cc" "$triplet-windres" "$triplet-nm" cmake ninja; do
    command -v "$tool" >/dev/null || { log "missing tool $tool (install mingw-w64, cmake and ninja-build)"; exit 1; }
done

source_tree=$("$recipe_dir/../fetch-debian-source.sh" curl "$cache_dir" release)
[[ -f $source_tree/CMakeLists.txt && -f $source_tree/include/curl/curl.h ]] ||
    { log "no curl source in $source_tree"; exit 1; }

exec 9>"$install_dir.lock"
flock 9
# Objects of a different recipe or source version are not reused.
build_dir=$install_dir-build
build_id="$recipe_id $(basename "$source_tree")"
if [[ ! -f $build_dir/.recipe || $(<"$build_dir/.recipe") != "$build_id" ]]; then
    rm -rf "$build_dir"
fi
mkdir -p "$build_dir"
echo "$build_id" >"$build_dir/.recipe"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache)

# Everything but HTTP(S) over Schannel is switched off: no other protocol, no compression, no
# HTTP/2, no IDN, no other TLS or SSH library. Windows' SSPI stays for proxy authentication
# (NTLM, Negotiate) and Schannel itself.
log "configuring $(basename "$source_tree")"
build_log=$build_dir/build.log
if ! cmake -S "$source_tree" -B "$build_dir" -G Ninja "${launcher[@]}" \
        -DCMAKE_SYSTEM_NAME=Windows \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_RC_COMPILER="$triplet-windres" \
        -DCMAKE_FIND_ROOT_PATH="/usr/$triplet" \
        -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
        -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
        -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
        -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS="-D_WIN32_WINNT=0x0601" \
        -DCMAKE_INSTALL_PREFIX="$install_dir" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
        -DENABLE_MANUAL=OFF -DBUILD_LIBCURL_DOCS=OFF -DBUILD_MISC_DOCS=OFF \
        -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
        -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_MBEDTLS=OFF -DCURL_USE_BEARSSL=OFF \
        -DCURL_USE_WOLFSSL=OFF -DCURL_USE_NSS=OFF -DCURL_USE_GNUTLS=OFF \
        -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
        -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF -DUSE_MSH3=OFF \
        -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF \
        -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
        -DUSE_LIBRTMP=OFF -DENABLE_UNIX_SOCKETS=OFF \
        -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF \
        >"$build_log" 2>&1; then
    tail -n 40 "$build_log" >&2
    log "configuring failed; full log in $build_log"
    exit 1
fi
log "building libcurl"
if ! cmake --build "$build_dir" >>"$build_log" 2>&1 || ! cmake --install "$build_dir" >>"$build_log" 2>&1; then
    tail -n 40 "$build_log" >&2
    log "build failed; full log in $build_log"
    exit 1
fi

# The result must be what was asked for: Schannel, and no other TLS or compression library.
[[ -f $library && -f $install_dir/include/curl/curl.h ]] || { log "the install left no $library"; exit 1; }
symbols=$("$triplet-nm" -g --defined-only "$library" 2>/dev/null)
grep -q 'Curl_ssl_schannel' <<<"$symbols" || { log "libcurl.a was built without Schannel"; exit 1; }
if "$triplet-nm" -u "$library" 2>/dev/null | grep -Eq '\b_?(SSL_|inflate|BrotliDecoder|ZSTD_|nghttp2_|idn2_)'; then
    log "libcurl.a needs a library it must not use"
    exit 1
fi
echo "$recipe_id" >"$stamp"
log "installed $(basename "$source_tree") into $install_dir"
