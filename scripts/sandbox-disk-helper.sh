#!/usr/bin/env bash
# What Windows does to a USB stick's volumes, done to the sandbox's stick image on the host: run by the
# sandbox builds of the disk tools (tools/ToolMachineSandbox.cpp), named by TARVIK_SANDBOX_DISK_HELPER.
# Wine starts host programs but cannot wait for them, so the last argument is a file that receives the
# exit code once the work is done (its output goes to that file's name with .log).
#   flush <image> <offset> <FAT32|NTFS> <folder> <done>   the folder's files into the volume at offset
#   format-ntfs <image> <offset> <length> <label> <sector bytes> <done>   a new NTFS on that partition
#   label <image> <offset> <length> <FAT32|NTFS> <label> <done>   the volume's label
set -u
done_file="${*: -1}"
finish() {
    printf '%s\n' "$1" >"$done_file.part" && mv -f "$done_file.part" "$done_file"
    exit "$1"
}
exec >"$done_file.log" 2>&1
export MTOOLS_SKIP_CHECK=1
case "${1:-}" in
flush)
    [ $# -eq 6 ] || finish 2
    image="$2" offset="$3" fs="$4" folder="$5"
    if [ "$fs" != FAT32 ]; then
        # ntfs-3g's tools cannot write inside a larger image without a loop device: the data
        # partition's files stay in their folder.
        echo "files of an $fs volume are not put into the image"
        finish 0
    fi
    shopt -s nullglob dotglob
    entries=("$folder"/*)
    [ ${#entries[@]} -eq 0 ] && finish 0
    mcopy -s -o -Q -i "$image@@$offset" "${entries[@]}" ::/ || finish 1
    finish 0
    ;;
format-ntfs)
    [ $# -eq 7 ] || finish 2
    image="$2" offset="$3" length="$4" label="$5" sector="$6"
    part="$image.ntfs.$$"
    rm -f "$part"
    truncate -s "$length" "$part" || finish 1
    mkntfs -Q -F -q -s "$sector" -p $((offset / sector)) -H 255 -S 63 -L "$label" "$part" || { rm -f "$part"; finish 1; }
    dd if="$part" of="$image" bs=1M seek="$offset" oflag=seek_bytes conv=notrunc,sparse status=none || { rm -f "$part"; finish 1; }
    rm -f "$part"
    finish 0
    ;;
label)
    [ $# -eq 7 ] || finish 2
    image="$2" offset="$3" length="$4" fs="$5" label="$6"
    case "$fs" in
    FAT32)
        mlabel -i "$image@@$offset" ::"$label" || finish 1
        ;;
    NTFS)
        # ntfs-3g's tools want the partition on its own: out of the image, labelled, and back.
        part="$image.label.$$"
        rm -f "$part"
        dd if="$image" of="$part" bs=1M skip="$offset" count="$length" iflag=skip_bytes,count_bytes conv=sparse status=none ||
            { rm -f "$part"; finish 1; }
        ntfslabel "$part" "$label" || { rm -f "$part"; finish 1; }
        dd if="$part" of="$image" bs=1M seek="$offset" oflag=seek_bytes conv=notrunc,sparse status=none || { rm -f "$part"; finish 1; }
        rm -f "$part"
        ;;
    *)
        finish 2
        ;;
    esac
    finish 0
    ;;
*)
    finish 2
    ;;
esac
