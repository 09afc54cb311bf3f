#!/usr/bin/env bash
# Unpacks a kolvane .deb into a scratch root (nothing is installed on the
# machine) and checks what a user would get: the programs run and answer
# --version, the simulator serves Modbus, the logger logs two readings from
# it, and the menu entry, icons, metainfo, manual pages and unit are sound.
# Then, as root, installs it with dpkg into a clean scratch root, upgrades it
# to a second version made here and removes it, checking the service's
# account, the unit's paths, the maintainer scripts and that the group
# reads what the service's account writes.
# Usage: packaging/test-package.sh kolvane_<version>_<arch>.deb
set -euo pipefail

deb=$(realpath "${1:?usage: $0 kolvane_<version>_<arch>.deb}")
scratch=$(mktemp -d)
# Other accounts run programs from here in the install part.
chmod 755 "$scratch"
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
appid=org.kolvane.Kolvane
desktop=$share/applications/$appid.desktop
check "desktop-file-validate accepts $appid.desktop" desktop-file-validate "$desktop"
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
metainfo=$share/metainfo/$appid.metainfo.xml
appstream=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1 || true)
unexpected=$(grep -E '^[EW]:' <<<"$appstream" || true)
[ -z "$unexpected" ] && pass "appstreamcli validate: no error, no warning" \
    || fail "appstreamcli validate: $unexpected"
# No address made up by the project reaches a software centre or the
# package's fields: the maintainer is whoever built it (dev.sh), the web
# address only one given at configure time.
placeholders=$( (dpkg-deb -f "$deb"; cat "$metainfo") | grep -i 'kolvane\.example' || true)
check "no made-up address in the control fields or the metainfo" test -z "$placeholders"
check "the metainfo carries version $version" grep -q "<release version=\"$version\"" "$metainfo"
for program in "${programs[@]}"; do
    check "manual page of $program" gzip -t "$share/man/man1/$program.1.gz"
done
check "copyright file" test -s "$share/doc/kolvane/copyright"
check "the README" gzip -t "$share/doc/kolvane/README.md.gz"
check "README.Debian for the service" grep -q '/etc/kolvane' "$share/doc/kolvane/README.Debian"
check "an example config_mqtt.ini" grep -q '^host=' "$share/doc/kolvane/examples/config_mqtt.ini"
check "the broker's example: the page served where it is installed" \
    grep -q '^http_dir /usr/share/kolvane/web$' "$share/doc/kolvane/examples/kolvane.conf"
check "the broker's example ACL: the page's user reads only" \
    grep -q '^topic read labo/#$' "$share/doc/kolvane/examples/kolvane.acl"
check "the furnaces' page" test -s "$share/kolvane/web/index.html"
check "the furnaces' script, a classic one" grep -q 'window.kolvane' "$share/kolvane/web/kolvane.js"
for settings in config_rs232 config_parametres config_liaison config_alarmes config_notifications \
        config_four config_mqtt programmes --resume SIGTERM; do
    check "README.Debian covers $settings" grep -q -- "$settings" "$share/doc/kolvane/README.Debian"
done
for section in 'EXIT STATUS' SIGNALS; do
    check "kolvane(1) has $section" \
        bash -c "gzip -dc '$share/man/man1/kolvane.1.gz' | grep -q '^\.SH $section'"
done
for section in 'EXIT STATUS' SIGNALS FILES OUTPUT MQTT; do
    check "kolvane-logger(1) has $section" \
        bash -c "gzip -dc '$share/man/man1/kolvane-logger.1.gz' | grep -q '^\.SH $section'"
done
check "kolvane(1) names the settings files and the lock" \
    bash -c "gzip -dc '$share/man/man1/kolvane.1.gz' | grep -q 'config_mqtt.ini' \
        && gzip -dc '$share/man/man1/kolvane.1.gz' | grep -q 'kolvane.lock'"
for page in kolvane kolvane-logger kolvane-sim; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
        man --warnings -E UTF-8 -l "$share/man/man1/$page.1.gz" 2>&1 >/dev/null || true)
    check "man renders $page(1) without a warning" test -z "$warnings"
done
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

# --- installed into a clean root, upgraded, removed -----------------------------
# dpkg --root with the maintainer scripts run outside a chroot (DPKG_ROOT
# set), as debhelper's scripts allow: systemd-sysusers and
# deb-systemd-helper work on the scratch root; systemd itself is not asked
# to start anything, which the DPKG_ROOT guards keep from the machine.
if [ "$(id -u)" -ne 0 ]; then
    echo "skip the install: dpkg --root, account ids and setpriv need root"
elif [ ! -x "$bin/kolvane-logger" ]; then
    echo "skip the install: no logger in this package"
else
    target=$scratch/target
    mkdir -p "$target"/var/lib/dpkg/{info,updates,triggers} "$target/etc"
    touch "$target/var/lib/dpkg/status" "$target/var/lib/dpkg/available"
    cp /usr/share/base-passwd/passwd.master "$target/etc/passwd"
    cp /usr/share/base-passwd/group.master "$target/etc/group"
    # What an earlier, dynamic-user version of the service left.
    mkdir -p "$target/var/lib/private/kolvane/config"
    printf /dev/ttyUSB7 >"$target/var/lib/private/kolvane/config/config_rs232.ini"
    in_target() {
        dpkg --root="$target" --force-script-chrootless --force-depends --force-not-root \
            --log=/dev/null "$@" >>"$scratch/dpkg.log" 2>&1
    }
    id_of() { awk -F: -v n="$2" '$1 == n { print $3 }' "$target/etc/$1"; }
    members_of() { awk -F: -v n="$1" '$1 == n { print $4 }' "$target/etc/group"; }
    status_of() { dpkg-query --admindir="$target/var/lib/dpkg" -W -f='${db:Status-Abbrev}${Version}' kolvane 2>/dev/null || true; }
    wants=$target/etc/systemd/system/multi-user.target.wants/kolvane-logger.service
    dsh=$target/var/lib/systemd/deb-systemd-helper-enabled

    check "dpkg installs the package in a clean root" in_target -i "$deb"
    check "it is installed at $version" test "$(status_of)" = "ii $version"
    uid=$(id_of passwd kolvane)
    gid=$(id_of group kolvane)
    check "postinst created the system user kolvane" test -n "$uid" -a "${uid:-1000}" -lt 1000
    check "and its group kolvane" test -n "$gid" -a "${gid:-1000}" -lt 1000
    check "kolvane's home is /var/lib/kolvane, its shell nologin" \
        bash -c "grep -qE '^kolvane:[^:]*:$uid:$gid:[^:]*:/var/lib/kolvane:/usr/sbin/nologin\$' '$target/etc/passwd'"
    check "kolvane is in dialout" bash -c "tr , '\n' <<<'$(members_of dialout)' | grep -qx kolvane"

    unit=$(find "$target" -name kolvane-logger.service -path '*systemd/system/*' | head -1)
    key() { sed -n "s/^$1=//p" "$unit"; }
    check "the unit runs the installed logger" test -x "$target/$(key ExecStart | cut -d' ' -f1)"
    check "the unit runs as kolvane:kolvane" test "$(key User):$(key Group)" = kolvane:kolvane
    check "no dynamic user" test -z "$(key DynamicUser)"
    check "it works in its state directory, open to its group" \
        test "$(key StateDirectory) $(key WorkingDirectory) $(key StateDirectoryMode)" \
        = "kolvane /var/lib/kolvane 0750"
    check "its configuration is /etc/kolvane, in the package" \
        bash -c "test '$(key ConfigurationDirectory)' = kolvane && test -d '$target/etc/kolvane' \
            && dpkg-query --admindir='$target/var/lib/dpkg' -L kolvane | grep -qx /etc/kolvane"
    check "which the logger reads as its config/" \
        test "$(key BindReadOnlyPaths)" = /etc/kolvane:/var/lib/kolvane/config
    check "it starts only with the port's file" \
        test "$(key ConditionPathExists)" = /etc/kolvane/config_rs232.ini
    check "no restart after bad options or settings (exit status 2)" \
        test "$(key RestartPreventExitStatus)" = 2
    check "the logger's logs are private to its group (UMask=0027)" test "$(key UMask)" = 0027
    check "installed, not enabled" test ! -e "$wants" -a ! -L "$wants"
    check "postinst recorded the unit for deb-systemd-helper" \
        test -e "$dsh/kolvane-logger.service.dsh-also"
    check "the earlier service's settings moved to /etc/kolvane, kolvane's" \
        bash -c "test \"\$(cat '$target/etc/kolvane/config_rs232.ini')\" = /dev/ttyUSB7 \
            && test \"\$(stat -c %u '$target/etc/kolvane/config_rs232.ini')\" = '$uid'"

    # The admin enables it; an upgrade must keep that and the account.
    systemctl --root="$target" enable kolvane-logger.service >>"$scratch/dpkg.log" 2>&1
    check "systemctl --root enables it" test -L "$wants"
    next=$version+test1
    dpkg-deb -R "$deb" "$scratch/next"
    sed -i "s/^Version: .*/Version: $next/" "$scratch/next/DEBIAN/control"
    dpkg-deb --root-owner-group -b "$scratch/next" "$scratch/kolvane_next.deb" >/dev/null
    check "dpkg upgrades it to $next" in_target -i "$scratch/kolvane_next.deb"
    check "it is installed at $next" test "$(status_of)" = "ii $next"
    check "the account kept its ids" test "$(id_of passwd kolvane):$(id_of group kolvane)" = "$uid:$gid"
    check "the admin's enable survived the upgrade" test -L "$wants"

    # The service's write, simulated: systemd does not run here, so the
    # installed logger runs as the unit would run it: as kolvane:kolvane in
    # dialout (which owns the port, as udev gives serial ports), UMask=0027,
    # in the state directory systemd makes with StateDirectoryMode=.
    dialout=$(id_of group dialout)
    state=$target/var/lib/kolvane
    install -d -o "$uid" -g "$gid" -m 0750 "$state"
    tty=$(readlink -f "$link")
    chgrp "$dialout" "$tty" && chmod 0660 "$tty"
    (cd "$state" && exec setpriv --reuid="$uid" --regid="$gid" --groups="$dialout" \
        env -i HOME="$state" PATH=/usr/bin:/bin sh -c \
        "umask $(key UMask); exec '$target/usr/bin/kolvane-logger' --port '$link' --delay 5 --quiet") \
        >"$scratch/service.out" 2>&1 &
    service=$!
    pids+=("$service")
    written=
    for _ in $(seq 60); do
        written=$(ls "$state"/data/data_2704_20*.txt 2>/dev/null | head -1 || true)
        [ -n "$written" ] && grep -qP "$stamp" "$written" && break
        sleep 0.5
    done
    kill -TERM "$service"
    status=0
    wait "$service" || status=$?
    check "the logger ran as the service's account and ended with 0" test "$status" -eq 0
    [ "$status" -eq 0 ] || sed 's/^/    service: /' "$scratch/service.out"
    check "its log belongs to kolvane:kolvane, mode 0640" \
        test "$(stat -c '%u:%g %a' "$written" 2>/dev/null)" = "$uid:$gid 640"
    check "its data folder is open to the group (0750)" \
        test "$(stat -c '%u:%g %a' "$state/data" 2>/dev/null)" = "$uid:$gid 750"
    systemd-sysusers --root="$target" --inline 'u alice - "lab member"' 'm alice kolvane' >/dev/null
    alice=$(id_of passwd alice)
    alicegid=$(id_of group alice)
    check "a lab member in the group kolvane reads the service's log" \
        setpriv --reuid="$alice" --regid="$alicegid" --groups="$gid" \
        grep -qP "$stamp" "$written"
    check "a lab member outside the group does not" \
        bash -c "! setpriv --reuid='$alice' --regid='$alicegid' --clear-groups cat '$written' 2>/dev/null"

    check "dpkg removes it" in_target -r kolvane
    check "the unit and the programs are gone" \
        test ! -e "$unit" -a ! -e "$target/usr/bin/kolvane-logger"
    check "the account and the logs stay" test "$(id_of passwd kolvane)" = "$uid" -a -f "$written"
    check "dpkg purges it" in_target -P kolvane
    check "the purge removed the enable link and deb-systemd-helper's record" \
        test ! -L "$wants" -a ! -e "$dsh/kolvane-logger.service.dsh-also"
    check "the logs outlive the purge" test -f "$written"
    [ "$failures" -eq 0 ] || sed 's/^/    dpkg: /' "$scratch/dpkg.log"

    # What the scripts ask of systemd, which the chrootless run skips: run
    # as dpkg calls them, with systemd present (a scratch /run/systemd/system)
    # and its tools replaced by ones that note their arguments.
    control=$scratch/control
    stubs=$scratch/stubs
    calls=$scratch/calls
    mkdir -p "$stubs" "$scratch/run-systemd" "$scratch/stubroot"
    dpkg-deb -e "$deb" "$control"
    for script in postinst prerm postrm; do
        sed -e "s|/run/systemd/system|$scratch/run-systemd|g" \
            -e "s|\${DPKG_ROOT:-}/|$scratch/stubroot/|g" "$control/$script" >"$scratch/$script"
        chmod +x "$scratch/$script"
    done
    for tool in systemctl deb-systemd-invoke deb-systemd-helper systemd-sysusers; do
        printf '#!/bin/sh\necho "%s $*" >>"%s"\ncase "$*" in *debian-installed*|*was-enabled*) exit "${STUB_ENABLED:-1}" ;; esac\n' \
            "$tool" "$calls" >"$stubs/$tool"
        chmod +x "$stubs/$tool"
    done
    run_script() {
        : >"$calls"
        env -u DPKG_ROOT PATH="$stubs:$PATH" "$scratch/$1" "${@:2}" >/dev/null 2>&1
        tr '\n' ';' <"$calls"
    }
    got=$(run_script postinst configure)
    check "install: the account made, systemd reloaded, nothing enabled or started" \
        test "$got" = "systemd-sysusers kolvane.conf;deb-systemd-helper debian-installed kolvane-logger.service;deb-systemd-helper update-state kolvane-logger.service;systemctl --system daemon-reload;"
    got=$(STUB_ENABLED=0 run_script postinst configure "$version")
    check "upgrade of an enabled service: enabled again, reloaded, restarted if running" \
        test "$got" = "systemd-sysusers kolvane.conf;deb-systemd-helper debian-installed kolvane-logger.service;deb-systemd-helper --quiet was-enabled kolvane-logger.service;deb-systemd-helper enable kolvane-logger.service;deb-systemd-helper update-state kolvane-logger.service;systemctl --system daemon-reload;deb-systemd-invoke try-restart kolvane-logger.service;"
    check "upgrade: the old version's prerm leaves the service running" \
        test -z "$(run_script prerm upgrade "$next")"
    check "remove: prerm stops the service" \
        test "$(run_script prerm remove)" = "deb-systemd-invoke stop kolvane-logger.service;"
    check "remove: postrm reloads systemd" \
        test "$(run_script postrm remove)" = "systemctl --system daemon-reload;"
    check "purge: postrm forgets the enable links" \
        test "$(run_script postrm purge)" = "deb-systemd-helper purge kolvane-logger.service;"
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
