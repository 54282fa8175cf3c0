#!/usr/bin/env bash
# The download engine against the reference tools, nginx serving a 1 GiB file on loopback:
#   (a) no rate limit:              the engine against curl (one stream)
#   (b) limit_rate 25m per request: the engine against aria2c -x8 -s8 -k1M
#   (c) HTTPS, no rate limit:       the engine against curl (one stream), nginx with a certificate of
#                                   the tests' root (tests/server/make-test-certs.sh), which the
#                                   benchmark's Wine prefix trusts
# The engine runs as the program drives it: tarvik-cli download under Wine, 64-bit and 32-bit (the
# builds must exist: scripts/build.sh). Each tool runs `runs` times (default 3); the median counts.
# The client rows marked "m" run the same ranges on one libcurl multi handle from one thread instead
# of a thread per connection. Times of the engine are its own (StartTask to complete, the MD5 included), as the console command
# prints them; the whole command under Wine (start, one query a second) is shown beside them. Beside
# them, the program's HTTP client alone (http_bench: libcurl under Wine reading into memory, no file,
# no digest) shows the ceiling under Wine, and md5sum on the same file what the digest alone costs
# (the engine hashes on a thread of its own while it receives: on a machine with a core to spare it
# hides behind the transfer, on a busy one it adds to it). Each row also gives the processor time the
# run took (user + system, median): for the programs under Wine with the time their Wine server spent
# for them (the Wine server's own time over the run, shown after "+"), since under Wine every socket
# call and every wait goes through it. On a machine with few cores the sum shows where the limit is.
# nginx, curl, aria2 and time (for the processor time) come from Debian and are installed here when missing.
#
# Usage: benchmarks/download/run.sh [runs]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
runs="${1:-3}"
size=1073741824

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
missing=()
for package in nginx-light curl aria2 time; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

work="$(mktemp -d /var/tmp/tarvik-download-bench.XXXXXX)"
nginx_pid=""
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
mkdir -p "$work/www" "$work/tmp" "$work/out"
echo "Making the 1 GiB file"
head -c "$size" /dev/urandom >"$work/www/big.bin"
chmod 644 "$work/www/big.bin"
expected="$(md5sum "$work/www/big.bin" | cut -d' ' -f1)"

certs="$("$root/tests/server/make-test-certs.sh")"
read -r plain_port limited_port tls_port < <(python3 -c '
import socket
sockets = [socket.socket() for _ in range(3)]
for s in sockets: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in sockets])')
cat >"$work/nginx.conf" <<EOF
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 512; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    default_type application/octet-stream;
    client_body_temp_path $work/tmp/body;
    proxy_temp_path $work/tmp/proxy;
    fastcgi_temp_path $work/tmp/fastcgi;
    uwsgi_temp_path $work/tmp/uwsgi;
    scgi_temp_path $work/tmp/scgi;
    server { listen 127.0.0.1:$plain_port; root $work/www; }
    server { listen 127.0.0.1:$limited_port; root $work/www; limit_rate 25m; }
    server {
        listen 127.0.0.1:$tls_port ssl;
        server_name localhost;
        ssl_certificate $certs/trusted.pem;
        ssl_certificate_key $certs/trusted.key;
        ssl_protocols TLSv1.2 TLSv1.3;
        root $work/www;
    }
}
EOF
/usr/sbin/nginx -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do curl -sfI "http://127.0.0.1:$plain_port/big.bin" >/dev/null && break; sleep 0.1; done

export TARVIK_WINEPREFIX="$root/build/wine-bench"
source "$root/scripts/wine-env.sh"
tarvik_wine_prefix
archs=(win64)
if tarvik_can_run_win32; then archs+=(win32); fi
for arch in "${archs[@]}"; do
    cmake --build "$root/build/$arch" --target tarvik-cli download_engine http_bench trust_test_root >/dev/null
done
# The prefix's Wine server stays up between the runs (its time is counted for each of them); it ends
# by itself a minute after the last one.
/usr/lib/wine/wineserver -p60 >/dev/null 2>&1 || true
"$TARVIK_WINE64" cmd /c exit >/dev/null 2>&1 </dev/null || true
server_dir="server-$(printf '%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))"
wineserver_pid=""
for pid in $(pgrep -x wineserver64) $(pgrep -x wineserver); do
    [[ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" == */"$server_dir" ]] && wineserver_pid="$pid"
done
[ -n "$wineserver_pid" ] || echo "(the Wine server of the prefix was not found: its time is left out)"
# The prefix trusts the tests' root, as the test prefixes do.
"$TARVIK_WINE64" "$root/build/win64/trust_test_root.exe" "Z:$(printf '%s' "$certs/ca.der" | tr / '\\')" >/dev/null 2>&1 </dev/null
windows_out="Z:$(printf '%s' "$work/out" | tr / '\\')"

check() {  # check <file> <tool>: the file must be the served one
    local digest
    digest="$(md5sum "$1" | cut -d' ' -f1)"
    if [ "$digest" != "$expected" ]; then
        echo "$2 wrote a wrong file ($digest, expected $expected)" >&2
        exit 1
    fi
    rm -f "$1"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now() { date +%s.%N; }

# Processor time: each timed run appends "own wineserver" seconds to $work/cpu.list.
server_seconds() {
    if [ -n "$wineserver_pid" ] && [ -r "/proc/$wineserver_pid/stat" ]; then
        awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$wineserver_pid/stat"
    else
        echo 0
    fi
}
timed() {  # timed <command...>: runs it and records its user + system time (no Wine server)
    local status=0
    /usr/bin/time -f '%U %S' -o "$work/time.out" "$@" || status=$?
    awk '{ print $1 + $2, 0 }' "$work/time.out" >>"$work/cpu.list"
    return "$status"
}
timed_wine() {  # timed_wine <command...>: the same, with the Wine server's time over the run
    local status=0 before after
    before="$(server_seconds)"
    /usr/bin/time -f '%U %S' -o "$work/time.out" "$@" || status=$?
    after="$(server_seconds)"
    awk -v s="$(awk -v a="$before" -v b="$after" 'BEGIN { print b - a }')" '{ print $1 + $2, s }' "$work/time.out" >>"$work/cpu.list"
    return "$status"
}

# One run of each tool; each prints "seconds" (and the engine "seconds wall lag").
run_curl() {
    local seconds
    seconds="$(timed curl -s --cacert "$certs/ca.pem" -o "$work/out/curl.bin" -w '%{time_total}' "$1")"
    check "$work/out/curl.bin" curl
    echo "$seconds"
}
run_md5sum() {
    local start end
    start="$(now)"
    timed md5sum "$work/www/big.bin" >/dev/null
    end="$(now)"
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}
run_aria2() {
    local start end
    start="$(now)"
    timed aria2c -q -x8 -s8 -k1M --allow-overwrite=true -d "$work/out" -o aria2.bin "$1"
    end="$(now)"
    check "$work/out/aria2.bin" aria2c
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}
run_engine() {  # run_engine <arch> <address>
    local loader="$TARVIK_WINE64" start end output
    [ "$1" = win32 ] && loader="$TARVIK_WINE32"
    start="$(now)"
    output="$(timed_wine "$loader" "$root/build/$1/tarvik-cli.exe" download "$2" "$windows_out" 2>&1 </dev/null | tr -d '\r')"
    end="$(now)"
    local digest seconds lag
    digest="$(sed -n 's/^md5 \([0-9a-f]*\)$/\1/p' <<<"$output")"
    seconds="$(sed -n 's/^done in \([0-9.]*\) s, digest ready \([0-9.]*\) s.*/\1/p' <<<"$output")"
    lag="$(sed -n 's/^done in \([0-9.]*\) s, digest ready \([0-9.]*\) s.*/\2/p' <<<"$output")"
    if [ -z "$seconds" ] || [ "$digest" != "$expected" ]; then
        echo "the engine ($1) failed or reported a wrong digest ($digest):" >&2
        echo "$output" | tail -5 >&2
        exit 1
    fi
    check "$work/out/big.bin" "engine $1"
    echo "$seconds $(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }') $lag"
}

# run_client <arch> <address> <connections>: the HTTP client alone, reading into memory, a thread per
# connection as the engine runs them; "<n>m": n plain libcurl transfers on one multi handle, one thread.
run_client() {
    local loader="$TARVIK_WINE64" output mode=()
    [ "$1" = win32 ] && loader="$TARVIK_WINE32"
    [[ "$3" == *m ]] && mode=(shared)
    output="$(timed_wine "$loader" "$root/build/$1/http_bench.exe" "$2" "$size" "${3%m}" "${mode[@]}" 2>&1 </dev/null | tr -d '\r')"
    sed -n 's/.* in \([0-9.]*\) s:.*/\1/p' <<<"$output"
}

run_digest() {  # run_digest <arch>: the program's own MD5 of the served file (tarvik-cli digest, the whole command)
    local loader="$TARVIK_WINE64" start end output
    [ "$1" = win32 ] && loader="$TARVIK_WINE32"
    start="$(now)"
    output="$(timed_wine "$loader" "$root/build/$1/tarvik-cli.exe" digest "Z:$(printf '%s' "$work/www/big.bin" | tr / '\\')" 2>&1 </dev/null | tr -d '\r')"
    end="$(now)"
    if [ "${output%% *}" != "$expected" ]; then
        echo "tarvik-cli digest ($1) gave a wrong digest: $output" >&2
        exit 1
    fi
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

# measure <name> <command...>: median of `runs` runs; sets result (and wall, lag for the engine) and
# cpu (the processor time, "own s" or "own + wineserver s").
measure() {
    local name="$1"
    shift
    local lines=()
    : >"$work/cpu.list"
    for _ in $(seq "$runs"); do lines+=("$("$@")"); done
    result="$(printf '%s\n' "${lines[@]}" | awk '{ print $1 }' | median)"
    wall="$(printf '%s\n' "${lines[@]}" | awk '{ print $2 }' | median)"
    lag="$(printf '%s\n' "${lines[@]}" | awk '{ print $3 }' | median)"
    local own server
    own="$(awk '{ print $1 }' "$work/cpu.list" | median)"
    server="$(awk '{ print $2 }' "$work/cpu.list" | median)"
    cpu="$(awk -v o="$own" -v s="$server" 'BEGIN { if (s > 0) printf "%.2f + %.2f s", o, s; else printf "%.2f s", o }')"
    echo "  $name: $(printf '%s\n' "${lines[@]}" | awk '{ printf "%s ", $1 }')s -> median $result s, cpu $cpu"
}
rate() { awk -v s="$size" -v t="$1" 'BEGIN { printf "%.0f MiB/s", s / t / 1048576 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "Runs per tool: $runs; the engine's file and its reported MD5 are checked after every run."
echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo
# section <letter> <title> <address> <reference label> <reference time> <target> <client connections...>
engine_rows() {
    local address="$1" reference="$2" reference_time="$3" target="$4"
    shift 4
    rows=()
    for arch in "${archs[@]}"; do
        for connections in "$@"; do
            measure "HTTP client alone $arch, $connections connection(s)" run_client "$arch" "$address" "$connections"
            local how="libcurl under Wine into memory, a thread per connection: the ceiling"
            [[ "$connections" == *m ]] && how="the same on one multi handle, one thread"
            rows+=("client alone $arch x$(printf '%-2s' "$connections") $(printf '%7.2f' "$result") s  $(rate "$result")  cpu $cpu  ($how)")
        done
        measure "engine $arch" run_engine "$arch" "$address"
        rows+=("engine $arch           $(printf '%7.2f' "$result") s  $(rate "$result")  cpu $cpu  ratio $(ratio "$reference_time" "$result")x $reference (target >= $target)  whole command $(printf '%.2f' "$wall") s  digest ready $(printf '%.3f' "$lag") s after the last byte")
    done
}

echo "(a) no rate limit"
measure curl run_curl "http://127.0.0.1:$plain_port/big.bin"
curl_time="$result"
summary_a=("curl                   $(printf '%7.2f' "$curl_time") s  $(rate "$curl_time")  cpu $cpu")
measure "md5sum of the file" run_md5sum
summary_a+=("md5sum (hashing alone) $(printf '%7.2f' "$result") s  $(rate "$result")  cpu $cpu  (from the page cache)")
for arch in "${archs[@]}"; do
    measure "the program's MD5 alone, $arch" run_digest "$arch"
    summary_a+=("MD5 alone $arch          $(printf '%7.2f' "$result") s  $(rate "$result")  cpu $cpu  (tarvik-cli digest of the file, Wine's start included)")
done
engine_rows "http://127.0.0.1:$plain_port/big.bin" curl "$curl_time" 0.9 1 4 4m
summary_a+=("${rows[@]}")

echo
echo "(b) limit_rate 25m per request"
measure aria2c run_aria2 "http://127.0.0.1:$limited_port/big.bin"
aria2_time="$result"
summary_b=("aria2c -x8 -s8 -k1M    $(printf '%7.2f' "$aria2_time") s  $(rate "$aria2_time")  cpu $cpu")
engine_rows "http://127.0.0.1:$limited_port/big.bin" aria2c "$aria2_time" 1.0 8
summary_b+=("${rows[@]}")

echo
echo "(c) HTTPS, no rate limit"
measure curl run_curl "https://localhost:$tls_port/big.bin"
tls_curl_time="$result"
summary_c=("curl                   $(printf '%7.2f' "$tls_curl_time") s  $(rate "$tls_curl_time")  cpu $cpu")
engine_rows "https://localhost:$tls_port/big.bin" curl "$tls_curl_time" 0.8 1 4 4m
summary_c+=("${rows[@]}")

echo
echo "Results (1 GiB over loopback, medians; ratio = reference time / engine time = throughput ratio)"
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "(a) no rate limit"
printf '  %s\n' "${summary_a[@]}"
echo "(b) limit_rate 25m per request"
printf '  %s\n' "${summary_b[@]}"
echo "(c) HTTPS, no rate limit"
printf '  %s\n' "${summary_c[@]}"
