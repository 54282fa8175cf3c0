#!/usr/bin/env bash
# Fails when a program or library we built imports anything but Windows system DLLs.
# check-imports.sh <mingw triple> <build folder>
set -uo pipefail
triple="$1"
folder="$2"
allowed='^(kernel32|user32|gdi32|gdiplus|advapi32|shell32|shlwapi|ole32|oleaut32|comctl32|comdlg32|uxtheme|version|winhttp|wininet|crypt32|bcrypt|ws2_32|setupapi|cfgmgr32|wbemuuid|propsys|msvcrt|ntdll|imm32|winmm|rpcrt4|secur32|userenv|dbghelp|iphlpapi|psapi|mpr|netapi32|wtsapi32|powrprof|virtdisk|api-ms-win-[a-z0-9-]+)\.dll$'
status=0
count=0
while IFS= read -r -d '' file; do
    count=$((count + 1))
    while read -r dll; do
        if ! echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$allowed"; then
            echo "$file imports $dll"
            status=1
        fi
    done < <("$triple-objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
done < <(find "$folder" -maxdepth 2 \( -name '*.exe' -o -name '*.dll' \) -not -path '*/wine/*' -print0)
[ "$count" -gt 0 ] || { echo "no programs found in $folder"; exit 1; }
[ $status -eq 0 ] && echo "$count programs import system DLLs only"
exit $status
