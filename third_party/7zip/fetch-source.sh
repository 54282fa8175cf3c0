#!/bin/bash
# Fetches and unpacks Debian's 7zip source package (the installed 7zip's version) into a cache folder.
#
#   fetch-source.sh <cache-dir>
#
# Prints the path of the unpacked source tree on stdout.
set -euo pipefail
exec "$(dirname "${BASH_SOURCE[0]}")/../fetch-debian-source.sh" 7zip "${1:?usage: fetch-source.sh <cache-dir>}" installed
