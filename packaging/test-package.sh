#!/usr/bin/env bash
# Unpacks a kolvane .deb into a scratch root (nothing is installed on the
# machine) and checks what a user would get: the programs run and answer
# --version, the simulator serves Modbus, the logger logs two readings from
# it, and the menu entry, icons, metainfo, manual pages and unit are sound.
# Usage: packaging/test-package.sh kolvane_<version>_<arch>.deb
set -euo pipefail

deb=$(realpath "${1:?usage: $0 kolvane_<version>_<arch>.deb}")
scratch=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
passes=0
pass() { passes=$((passes + 1)); echo "ok   $*"; }
fail() { failures=$((failures + 1)); echo "FAIL $*"; }
check() {
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

root=$scratch/root
dpkg-deb -x "$deb" "$root"
version=$(dpkg-deb -f "$deb" Version)
bin=$root/usr/bin
share=$root/usr/share
echo "package $(basename "$deb"), version $version"

# --- the programs answer --version without a display --------------------------
programs=(kolvane kolvane-sim)
[ -x "$bin/kolvane-logger" ] && programs+=(kolvane-logger)
for program in "${programs[@]}"; do
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin/$program" --version 2>&1) \
        && [ "$out" = "$program $version" ] \
        && pass "$program --version prints '$out'" \
        || fail "$program --version printed '$out'"
done
for file in "$bin"/*; do
    check "$(basename "$file") is stripped" \
        bash -c "! file -b '$file' | grep -q 'not stripped'"
done

# --- the menu entry starts the program in ~/kolvane ----------------------------
desktop=$share/applications/kolvane.desktop
check "desktop-file-validate accepts kolvane.desktop" desktop-file-validate "$desktop"
check "the menu entry runs kolvane --home-folder" grep -qx 'Exec=kolvane --home-folder' "$desktop"
home=$scratch/home
mkdir -p "$home"
HOME=$home QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$scratch "$bin/kolvane" --home-folder \
    >/dev/null 2>&1 &
gui=$!
pids+=("$gui")
cwd=
for _ in $(seq 50); do
    cwd=$(readlink "/proc/$gui/cwd" 2>/dev/null || true)
    [ "$cwd" = "$home/kolvane" ] && break
    sleep 0.1
done
kill "$gui" 2>/dev/null || true
wait "$gui" 2>/dev/null || true
[ "$cwd" = "$home/kolvane" ] && [ -d "$home/kolvane" ] \
    && pass "kolvane --home-folder creates and works in ~/kolvane" \
    || fail "kolvane --home-folder works in '$cwd', not $home/kolvane"

# --- icons, metainfo, documentation ---------------------------------------------
for size in 16 22 24 32 48 64 128 256; do
    icon=$share/icons/hicolor/${size}x${size}/apps/kolvane.png
    check "icon ${size}x${size} is a ${size}x${size} PNG" \
        bash -c "file -b '$icon' | grep -q 'PNG image data, $size x $size'"
done
metainfo=$share/metainfo/kolvane.metainfo.xml
# The one warning allowed is the id without a reverse domain (packaging/readme.md).
appstream=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1 || true)
unexpected=$(grep -E '^[EW]:' <<<"$appstream" | grep -v 'cid-desktopapp-is-not-rdns' || true)
[ -z "$unexpected" ] && pass "appstreamcli validate: no error, no unexplained warning" \
    || fail "appstreamcli validate: $unexpected"
check "the metainfo carries version $version" grep -q "<release version=\"$version\"" "$metainfo"
for program in "${programs[@]}"; do
    check "manual page of $program" gzip -t "$share/man/man1/$program.1.gz"
done
check "copyright file" test -s "$share/doc/kolvane/copyright"
check "changelog has an entry for $version" \
    bash -c "gzip -dc '$share/doc/kolvane/changelog.gz' | head -1 | grep -q '^kolvane ($version)'"

# --- the simulator answers a Modbus request -------------------------------------
link=$scratch/controller
"$bin/kolvane-sim" --link "$link" --quiet >/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
# The process value: function 3 at slave 1, two registers from 0x8002, a
# 32-bit float with a good CRC.
reply=$(python3 - "$link" <<'EOF'
import os, select, struct, sys, tty
def crc(frame):
    value = 0xFFFF
    for byte in frame:
        value ^= byte
        for _ in range(8):
            value = (value >> 1) ^ 0xA001 if value & 1 else value >> 1
    return bytes([value & 0xFF, value >> 8])
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd)
request = bytes([1, 3, 0x80, 0x02, 0, 2])
os.write(fd, request + crc(request))
reply = b""
while len(reply) < 9 and select.select([fd], [], [], 2.0)[0]:
    reply += os.read(fd, 256)
if len(reply) == 9 and reply[:3] == bytes([1, 3, 4]) and crc(reply[:7]) == reply[7:]:
    print("%.2f" % struct.unpack(">f", reply[3:7])[0])
else:
    print("bad reply: " + reply.hex(" "))
EOF
)
[[ $reply =~ ^-?[0-9]+\.[0-9]+$ ]] && pass "kolvane-sim answers a read of the process value: $reply" \
    || fail "kolvane-sim: $reply"

# --- the logger logs two readings from the simulator ----------------------------
if [ ! -x "$bin/kolvane-logger" ]; then
    echo "skip the logger: usr/bin/kolvane-logger is not in this package"
else
    unit=$(find "$root" -name kolvane-logger.service -path '*systemd/system/*' | head -1)
    check "the logger's systemd unit is installed" test -n "$unit"
    if [ -n "$unit" ] && command -v systemd-analyze >/dev/null; then
        # Pointed at the unpacked logger, since nothing is installed here.
        mkdir -p "$scratch/unit"
        sed "s|/usr/bin/kolvane-logger|$bin/kolvane-logger|" "$unit" \
            >"$scratch/unit/kolvane-logger.service"
        # verify exits 0 on an ignored setting; any line it prints is a fault.
        verify=$(systemd-analyze verify --man=no "$scratch/unit/kolvane-logger.service" 2>&1) \
            && [ -z "$verify" ] && pass "systemd-analyze verify accepts the unit" \
            || fail "systemd-analyze verify: $verify"
    fi
    work=$scratch/logger
    mkdir -p "$work"
    started=$(date +%s)
    (cd "$work" && exec "$bin/kolvane-logger" --port "$link" --delay 5 --quiet) \
        >"$scratch/logger.out" 2>&1 &
    logger=$!
    pids+=("$logger")
    stamp='^[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\t'
    lines=0
    while [ $(($(date +%s) - started)) -lt 30 ]; do
        lines=$(cat "$work"/data/data_2704_20*.txt 2>/dev/null | grep -cP "$stamp" || true)
        [ "$lines" -ge 2 ] && break
        sleep 0.5
    done
    kill -TERM "$logger"
    status=0
    wait "$logger" || status=$?
    check "the logger ends with 0 on SIGTERM" test "$status" -eq 0
    logs=("$work"/data/data_2704_20[0-9][0-9]-[01][0-9]-[0-3][0-9]_[0-2][0-9]-[0-5][0-9]-[0-5][0-9].txt)
    check "the logger wrote one data_2704_<yyyy-MM-dd_HH-mm-ss>.txt" test -f "${logs[0]}"
    [ "$lines" -ge 2 ] && pass "the log holds $lines readings of 8 fields" \
        || fail "the log holds $lines readings after 30 s"
    bad=$(grep -P "$stamp" "${logs[0]}" 2>/dev/null | awk -F'\t' 'NF != 8' | head -1)
    check "every reading line has 8 tab-separated fields" test -z "$bad"
    check "the logger keeps data/data_2704_current.txt" test -s "$work/data/data_2704_current.txt"
    [ "$status" -eq 0 ] || sed 's/^/    logger: /' "$scratch/logger.out"
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
