#!/bin/bash
# Fetches and unpacks one Debian source package into a cache folder.
#
#   fetch-debian-source.sh <source-package> <cache-dir> [installed|release]
#
# Which version: "installed" (the default) takes the version of the installed
# binary package of the same name, else the release's; "release" always takes
# the release's own (e.g. curl/bookworm), never a newer one of an added suite.
#
# Prints the path of the unpacked source tree on stdout (everything else goes
# to stderr). The tree is reused when it is already there. When the machine has
# no deb-src entries, one is derived from its Debian "deb" entries and written
# to a separate file; the existing source lists are never edited.
set -euo pipefail

source_package=${1:?usage: fetch-debian-source.sh <source-package> <cache-dir> [installed|release]}
cache_dir=${2:?usage: fetch-debian-source.sh <source-package> <cache-dir> [installed|release]}
version_choice=${3:-installed}
deb_src_file_name=tarvik-deb-src

log() { echo "$source_package: $*" >&2; }

as_root() {
    if [[ $EUID -eq 0 ]]; then
        "$@"
    else
        sudo "$@"
    fi
}

has_source_indexes() {
    # shellcheck disable=SC2016  # $(IDENTIFIER) is apt's format field, not the shell's
    apt-get indextargets --format '$(IDENTIFIER)' 2>/dev/null | grep -qx Sources
}

# Each Debian "deb" stanza of a deb822 .sources file, turned into "deb-src".
# Stanzas that are disabled or already carry deb-src are left out.
derive_from_deb822() {
    awk '
        function flush() {
            if (is_deb && !has_src && enabled && is_debian) {
                sub(/^[Tt]ypes:.*/, "Types: deb-src", stanza_types)
                printf "%s\n%s\n", stanza_types, stanza_rest
            }
            stanza_types = ""; stanza_rest = ""
            is_deb = 0; has_src = 0; enabled = 1; is_debian = 0
        }
        BEGIN { flush() }
        FNR == 1 { flush() }
        /^[ \t]*$/ { flush(); next }
        /^#/ { next }
        /^[Tt]ypes:/ {
            stanza_types = $0
            for (i = 2; i <= NF; i++) {
                if ($i == "deb") is_deb = 1
                if ($i == "deb-src") has_src = 1
            }
            next
        }
        /^[Ee]nabled:[ \t]*[Nn]o/ { enabled = 0 }
        /^[Uu][Rr][Ii][Ss]:/ && /debian/ { is_debian = 1 }
        /^[Ss]igned-[Bb]y:/ && /debian-archive-keyring/ { is_debian = 1 }
        { stanza_rest = stanza_rest $0 "\n" }
        END { flush() }
    ' "$@"
}

# Each Debian "deb" line of one-line-style .list files, turned into "deb-src".
derive_from_one_line() {
    sed -n -E 's/^[[:space:]]*deb([[:space:]].*debian.*)$/deb-src\1/p' "$@"
}

add_deb_src_entries() {
    local sources_dir=/etc/apt/sources.list.d
    local deb822_files=() list_files=()
    local file
    for file in "$sources_dir"/*.sources; do
        [[ -f $file && $(basename "$file") != "$deb_src_file_name.sources" ]] && deb822_files+=("$file")
    done
    for file in /etc/apt/sources.list "$sources_dir"/*.list; do
        [[ -f $file && $(basename "$file") != "$deb_src_file_name.list" ]] && list_files+=("$file")
    done

    local deb822_entries="" one_line_entries=""
    ((${#deb822_files[@]})) && deb822_entries=$(derive_from_deb822 "${deb822_files[@]}")
    ((${#list_files[@]})) && one_line_entries=$(derive_from_one_line "${list_files[@]}")
    if [[ -z $deb822_entries && -z $one_line_entries ]]; then
        log "no Debian 'deb' entries found in the APT sources; cannot add deb-src"
        return 1
    fi

    local header="# Source entries for fetching build dependencies' source packages."
    if [[ -n $deb822_entries ]]; then
        log "adding $sources_dir/$deb_src_file_name.sources"
        printf '%s\n%s\n' "$header" "$deb822_entries" |
            as_root tee "$sources_dir/$deb_src_file_name.sources" >/dev/null
    fi
    if [[ -n $one_line_entries ]]; then
        log "adding $sources_dir/$deb_src_file_name.list"
        printf '%s\n%s\n' "$header" "$one_line_entries" |
            as_root tee "$sources_dir/$deb_src_file_name.list" >/dev/null
    fi
    log "apt-get update"
    as_root apt-get update -qq >&2 || log "apt-get update reported errors; trying apt-get source anyway"
}

ensure_dpkg_dev() {
    if ! command -v dpkg-source >/dev/null; then
        log "installing dpkg-dev (needed by apt-get source)"
        local install=(env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq dpkg-dev)
        # A machine that never ran apt-get update has no package lists yet.
        as_root "${install[@]}" >&2 || { as_root apt-get update -qq >&2 && as_root "${install[@]}" >&2; }
    fi
}

# The unpacked tree of a previous fetch of this package, if any (trees are named <package>-<version>).
existing_tree() {
    find "$cache_dir" -mindepth 2 -maxdepth 2 -path "$cache_dir/$source_package-[0-9]*/.fetched" \
        -printf '%h\n' 2>/dev/null | sort | tail -n 1
}

mkdir -p "$cache_dir"
exec 9>"$cache_dir/.fetch-$source_package.lock"
flock 9   # two architectures may be built at the same time from one cache

tree=$(existing_tree)
if [[ -z $tree ]]; then
    has_source_indexes || add_deb_src_entries
    ensure_dpkg_dev
    work=$(mktemp -d "$cache_dir/.fetch.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    # apt downloads as its unprivileged user when it may write the folder.
    if [[ $EUID -eq 0 ]] && id _apt >/dev/null 2>&1; then
        chown _apt "$work"
    fi
    # The release's own source, not a newer one from an added suite such as backports (whose sources
    # the mirror may not carry): the version of the installed package when asked for, else the release's.
    wanted="$source_package/$(. /etc/os-release && echo "$VERSION_CODENAME")"
    if [[ $version_choice == installed ]]; then
        installed=$(dpkg-query -W -f='${Version}' "$source_package" 2>/dev/null || true)
        [[ -n $installed ]] && wanted="$source_package=${installed%+b[0-9]*}"
    fi
    log "apt-get source $wanted"
    (cd "$work" && apt-get source -qq "$wanted" >&2)
    unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    [[ -n $unpacked ]] || { log "apt-get source left no source tree"; exit 1; }
    name=$(basename "$unpacked")
    rm -rf "${cache_dir:?}/$name"
    mv "$unpacked" "$cache_dir/$name"
    touch "$cache_dir/$name/.fetched"
    tree=$cache_dir/$name
fi
echo "$tree"
