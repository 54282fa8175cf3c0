#!/usr/bin/env bash
# Installs what is missing, builds both architectures and runs every test under Wine.
# Ends with "N passed, N failed[, N skipped]"; exits non-zero on any failure or build error.
set -uo pipefail
cd "$(dirname "$0")"
scripts/setup-deps.sh || { echo "0 passed, 1 failed"; exit 1; }
if ! scripts/build.sh; then
    echo "build failed"
    echo "0 passed, 1 failed"
    exit 1
fi
scripts/run-tests.sh "$@"
