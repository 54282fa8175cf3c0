#!/bin/sh
# Regenerates the skin pictures in res/skin/ from the drawing code in scripts/skin/.
# Installs the Debian packages the generator needs when they are missing, then runs it.
# Extra arguments go to generate.py, e.g.  scripts/skin/generate.sh --review build/skin-review
set -eu

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

missing=""
for package in python3 librsvg2-bin imagemagick fonts-noto-cjk; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
if [ -n "$missing" ]; then
    as_root=""
    if [ "$(id -u)" -ne 0 ]; then
        as_root="sudo"
    fi
    echo "installing:$missing"
    $as_root apt-get update
    # shellcheck disable=SC2086  # one word per package
    $as_root apt-get install -y --no-install-recommends $missing
fi

exec python3 "$here/generate.py" --out "$repo/res/skin" "$@"
