#!/bin/bash
# Builds 7-Zip's extraction-only 7z library (7zxa.dll) for Windows from
# Debian's 7zip source package, with MinGW-w64, statically linked.
#
#   build.sh <win32|win64> <output-dll-path> <cache-dir>
#
# <cache-dir> holds the fetched source tree and can be shared by both
# architectures. Objects go beside the output. Re-running with the output in
# place and this recipe unchanged does nothing.
set -euo pipefail

if [[ $# -ne 3 ]]; then
    echo "usage: $0 <win32|win64> <output-dll-path> <cache-dir>" >&2
    exit 2
fi
arch=$1
output=$(realpath -m "$2")
cache_dir=$(realpath -m "$3")
recipe_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

case $arch in
    win32) triplet=i686-w64-mingw32 ;;
    win64) triplet=x86_64-w64-mingw32 ;;
    *) echo "7zip: unknown architecture '$arch' (expected win32 or win64)" >&2; exit 2 ;;
esac

log() { echo "7zip[$arch]: $*" >&2; }

# The recipe's identity: its own files and the architecture. A change to any
# of them rebuilds; anything else keeps the cached library.
recipe_id=$( (cd "$recipe_dir" && cat build.sh fetch-source.sh ../fetch-debian-source.sh Format7zExtract.mak; echo "$arch") |
    sha256sum | cut -d' ' -f1)
stamp=$output.recipe

if [[ -f $output && -f $stamp && $(<"$stamp") == "$recipe_id" ]]; then
    exit 0
fi

cc=$triplet-gcc-posix
cxx=$triplet-g++-posix
windres=$triplet-windres
objdump=$triplet-objdump
for tool in "$cc" "$cxx" "$windres" "$objdump" make; do
    command -v "$tool" >/dev/null || { log "missing tool $tool (install mingw-w64 and make)"; exit 1; }
done

source_tree=$("$recipe_dir/fetch-source.sh" "$cache_dir")
bundle_dir=$source_tree/CPP/7zip/Bundles/Format7zExtract
[[ -d $bundle_dir ]] || { log "no Format7zExtract bundle in $source_tree"; exit 1; }

# Objects of a different recipe or source version are not reused.
object_dir=$(dirname "$output")/7zxa-$arch-objects
object_id="$recipe_id $(basename "$source_tree")"
if [[ ! -f $object_dir/.recipe || $(<"$object_dir/.recipe") != "$object_id" ]]; then
    rm -rf "$object_dir"
fi
mkdir -p "$object_dir"
echo "$object_id" >"$object_dir/.recipe"

# MSYSTEM selects the makefiles' POSIX shell commands for a MinGW target.
# Warnings of the library's code do not stop our build (no -Werror), and the
# stdcall fix-up maps the undecorated names of the .def file to the
# __stdcall functions without a warning for each.
log "building 7zxa.dll from $(basename "$source_tree")"
build_log=$object_dir/build.log
if ! make -C "$bundle_dir" -f "$recipe_dir/Format7zExtract.mak" -j"$(nproc)" \
        O="$object_dir" MSYSTEM=MINGW \
        CC="$cc" CXX="$cxx" RC="$windres" \
        CFLAGS_WARN_WALL= LFLAGS_STRIP=-s \
        MY_LIBS=-Wl,--enable-stdcall-fixup \
        >"$build_log" 2>&1; then
    tail -n 40 "$build_log" >&2
    log "build failed; full log in $build_log"
    exit 1
fi
built=$object_dir/7zxa.dll

# The library must stand alone on a bare Windows: system DLLs only.
allowed_imports='^(kernel32|user32|oleaut32|advapi32|msvcrt|ole32|shell32|gdi32)\.dll$'
imports=$("$objdump" -p "$built" | sed -n 's/^[[:space:]]*DLL Name: //p')
for dll in $imports; do
    if ! tr '[:upper:]' '[:lower:]' <<<"$dll" | grep -Eq "$allowed_imports"; then
        log "7zxa.dll imports $dll, which is not a Windows system library"
        exit 1
    fi
done
exports=$("$objdump" -p "$built" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p')
for name in CreateObject GetHandlerProperty GetHandlerProperty2 GetMethodProperty \
        GetNumberOfFormats GetNumberOfMethods SetLargePageMode; do
    if ! grep -Eq "\] $name\$" <<<"$exports"; then
        log "7zxa.dll does not export $name"
        exit 1
    fi
done

mkdir -p "$(dirname "$output")"
cp "$built" "$output.tmp"
mv -f "$output.tmp" "$output"
echo "$recipe_id" >"$stamp"
log "wrote $output ($(stat -c %s "$output") bytes)"
