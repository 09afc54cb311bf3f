#!/usr/bin/env bash
# Developer entry point: installs what is missing, builds, and then runs the
# program against the controller simulator, the tests, the benchmark or the
# soak, and the fuzzers, or makes the .deb.
# Usage: ./dev.sh run | web | test | test-locales | test-sanitized | test-tsan | bench | soak |
#        fuzz [s] | package | format
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD
build=${KOLVANE_BUILD_DIR:-$top/build}

packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-serialport-dev libgl-dev libmodbus-dev
    libqcustomplot-dev libmosquitto-dev mosquitto mosquitto-clients qt6-translations-l10n locales
    libc-l10n libcurl4-openssl-dev python3-aiosmtpd poppler-utils ccache)
# The web page's bundle needs node and npm: Debian's, unless some are here.
command -v npm >/dev/null 2>&1 || packages+=(npm)
# Its browser test: Debian's chromium, its driver and selenium.
packages+=(chromium chromium-driver python3-selenium)
# Why the packages are wanted, said before sudo asks for a password.
why="to build kolvane and run its tests"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing() {
    local missing=() p
    for p in "${packages[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        local how="apt-get"
        [ "$(id -u)" -eq 0 ] || how="sudo apt-get"
        echo "dev.sh installs ${#missing[@]} Debian package(s) $why, with $how: ${missing[*]}"
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
    fi
}

# The suite runs under a French locale too, as on the operators' desktops:
# the system's messages then come in French.
ensure_french_locale() {
    locale -a 2>/dev/null | grep -qix 'fr_FR.utf8' && return 0
    local how="locale-gen"
    [ "$(id -u)" -eq 0 ] || how="sudo locale-gen"
    echo "dev.sh generates the fr_FR.UTF-8 locale (the tests run under it too), with $how"
    if grep -q '^# *fr_FR.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
        as_root sed -i 's/^# *fr_FR.UTF-8 UTF-8/fr_FR.UTF-8 UTF-8/' /etc/locale.gen
    elif ! grep -q '^fr_FR.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
        echo 'fr_FR.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
    fi
    as_root locale-gen >/dev/null
}

# Compiled objects are kept by ccache between builds and between clones:
# paths are taken relative to the tree, and the working folder is not part
# of what it compares, so a fresh clone elsewhere (as CI makes) hits the
# cache of the last one.
configure_and_build() {
    local launcher=()
    if command -v ccache >/dev/null 2>&1; then
        # The precompiled headers are hashed by their contents, not by the
        # time they were made or the macros they were made with.
        export CCACHE_BASEDIR=$top CCACHE_NOHASHDIR=true \
            CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    # Line tables only, as in the sanitized builds: a backtrace still names
    # file and line, and the build takes a fifth less (most on CI's two
    # cores). For a debugger's view of variables, configure a build of your
    # own with -g.
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "${launcher[@]}" "$@" >/dev/null
    cmake --build "$build" --parallel
}

# Most of the plain suite waits on real time (a logger's cycles, a broker, a
# line), so it runs at least four tests at once; the sanitized suites, which
# mostly compute, one per core.
run_tests() {
    local jobs=${test_jobs:-$(nproc)}
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure \
        --parallel "$jobs" "$@"
}
plain_jobs() {
    local n
    n=$(nproc)
    echo $((n < 4 ? 4 : n))
}

cmd_test() {
    install_missing
    ensure_french_locale
    configure_and_build
    test_jobs=$(plain_jobs) run_tests -LE soak
}

# The plain suite under C.UTF-8, then under fr_FR.UTF-8 on the same build,
# each with its wall time.
cmd_test_locales() {
    install_missing
    ensure_french_locale
    configure_and_build
    local l start failed=()
    for l in C.UTF-8 fr_FR.UTF-8; do
        start=$SECONDS
        echo "== plain suite under $l"
        LANG=$l LC_ALL=$l test_jobs=$(plain_jobs) run_tests -LE soak || failed+=("$l")
        echo "== plain suite under $l: $((SECONDS - start)) s"
    done
    if [ ${#failed[@]} -gt 0 ]; then
        echo "== the plain suite failed under: ${failed[*]}" >&2
        return 1
    fi
}

# The sanitized builds are optimised less and carry line tables only: their
# reports still name file and line, and they build in two thirds of the time,
# which on CI's two cores is most of their stage.
sanitizer_flags="-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer;
# any report fails the run.
cmd_test_sanitized() {
    install_missing
    ensure_french_locale
    build=$top/build-asan
    configure_and_build -DKOLVANE_SANITIZE=ON -DKOLVANE_BUILD_TOOLS=OFF "$sanitizer_flags"
    ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_tests -LE soak
}

# The same suite built with ThreadSanitizer: the session's thread, the timer
# thread and the publisher's network thread share what their comments name,
# and nothing else. Any report fails the run.
cmd_test_tsan() {
    install_missing
    ensure_french_locale
    build=$top/build-tsan
    configure_and_build -DKOLVANE_TSAN=ON -DKOLVANE_BUILD_TOOLS=OFF "$sanitizer_flags"
    # The simulator's tests fork a child that execs at once.
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$top/tests/tsan.supp" \
        run_tests -LE soak
}

cmd_run() {
    install_missing
    configure_and_build
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        echo "No display: the program needs a desktop session."
        echo "Run this from a graphical terminal, or under a virtual display:"
        echo "  sudo apt-get install xvfb && xvfb-run -s '-screen 0 1280x1024x24' ./dev.sh run"
        exit 1
    fi
    # The demo works in run/ of its own: its config names the simulator's
    # terminal, and its data files land in run/data.
    local run=$top/run
    mkdir -p "$run/config" "$run/data"
    local link=$run/controller-tty
    "$build/bin/kolvane-sim" --link "$link" --wire --speedup 20 --quiet &
    # Global: the EXIT trap runs after this function's locals are gone.
    sim_pid=$!
    trap 'stop_sim' EXIT
    for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
    printf '%s' "$link" > "$run/config/config_rs232.ini"
    [ -f "$run/config/config_parametres.ini" ] || printf '5' > "$run/config/config_parametres.ini"
    echo "Controller simulator on $link; data files in $run/data."
    echo "Press \"Démarrage\" to start an acquisition."
    local status=0
    (cd "$run" && "$build/bin/kolvane") || status=$?
    stop_sim
    return "$status"
}

# The page of the furnaces, live: a simulated furnace, a logger running a
# short program with an alarm, and a local mosquitto with the shipped
# configuration on loopback ports; prints the page's address.
cmd_web() {
    install_missing
    configure_and_build
    local run=$top/run-web tcp=${KOLVANE_WEB_TCP_PORT:-18830} ws=${KOLVANE_WEB_PORT:-19001}
    rm -rf "$run"
    mkdir -p "$run/config"
    local page_pw four_pw
    page_pw=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
    four_pw=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
    mosquitto_passwd -c -b "$run/kolvane.passwd" page "$page_pw"
    mosquitto_passwd -b "$run/kolvane.passwd" four1 "$four_pw"
    cp "$top/packaging/mosquitto/kolvane.acl" "$run/kolvane.acl"
    sed -e "s|^listener 1883$|listener $tcp 127.0.0.1|" -e "s|^listener 9001$|listener $ws 127.0.0.1|" \
        -e "s|^password_file .*|password_file $run/kolvane.passwd|" \
        -e "s|^acl_file .*|acl_file $run/kolvane.acl|" \
        -e "s|^http_dir .*|http_dir $build/web/dist|" \
        "$top/packaging/mosquitto/kolvane.conf" > "$run/mosquitto.conf"
    # As root, mosquitto would become "mosquitto", who cannot read run-web/.
    [ "$(id -u)" -eq 0 ] && echo "user root" >> "$run/mosquitto.conf"
    printf '%s\n' "$four_pw" > "$run/config/mqtt.pw"
    chmod 600 "$run/config/mqtt.pw"
    printf '[haute]\nseuil = 60\nhysteresis = 2\ndelai = 10\n' > "$run/config/config_alarmes.ini"
    cat > "$run/demo.json" <<'JSON'
{"format": 1, "nom": "Démonstration", "segments": [
  {"type": "palier", "duree": "00:01:00"},
  {"type": "rampe", "cible": 80, "vitesse": 20},
  {"type": "palier", "duree": "00:05:00"},
  {"type": "rampe", "cible": 30, "duree": "00:05:00"},
  {"type": "fin", "action": "maintenir"}]}
JSON
    web_pids=()
    trap 'stop_web' EXIT
    mosquitto -c "$run/mosquitto.conf" > "$run/mosquitto.log" 2>&1 &
    web_pids+=($!)
    "$build/bin/kolvane-sim" --link "$run/controller-tty" --speedup 5 --quiet &
    web_pids+=($!)
    for _ in $(seq 50); do [ -e "$run/controller-tty" ] && break; sleep 0.1; done
    (cd "$run" && exec "$build/bin/kolvane-logger" --port "$run/controller-tty" --delay 5 --quiet \
        --program "$run/demo.json" \
        --mqtt "mqtt://four1@127.0.0.1:$tcp/labo/four1?password_file=$run/config/mqtt.pw") &
    web_pids+=($!)
    echo
    echo "La page des fours : http://127.0.0.1:$ws/index.html#ws://page@127.0.0.1:$ws/labo"
    echo "Utilisateur page, mot de passe $page_pw (tiré au hasard pour cette démonstration)."
    echo "Un four simulé (four1) suit un programme court ; l'alarme « Température haute » (60 °C) monte."
    echo "Ctrl-C arrête tout."
    wait "${web_pids[@]}" || true
}

web_pids=()
stop_web() {
    local pid
    for pid in "${web_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${web_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    web_pids=()
}

sim_pid=
stop_sim() {
    if [ -n "${sim_pid:-}" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=
    fi
}

cmd_bench() {
    # pymodbus is the bench's third master.
    why="to build kolvane and run its benchmark"
    install_missing python3-pymodbus
    configure_and_build
    "$build/bin/kolvane-bench" "$@"
    echo
    # The bus's round, side by side with its floors.
    "$build/bin/kolvane-bench-bus"
}

cmd_soak() {
    install_missing
    configure_and_build
    # Its figures are the point of it, so its output shows when it passes too.
    run_tests -L soak --verbose "$@"
}

cmd_fuzz() {
    local seconds=${1:-300}
    why="to build the fuzzers"
    install_missing clang libclang-rt-14-dev
    local fuzzbuild=$top/build-fuzz
    CC=clang CXX=clang++ cmake -S "$top" -B "$fuzzbuild" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKOLVANE_FUZZ=ON -DKOLVANE_SANITIZE=ON >/dev/null
    cmake --build "$fuzzbuild" --parallel --target fuzz_reply fuzz_settings
    local target corpus
    for target in reply settings; do
        corpus=$fuzzbuild/corpus-$target
        mkdir -p "$corpus"
        cp -n "$top/tests/fuzz/inputs/$target/"* "$corpus/" 2>/dev/null || true
        # A crashing input lands in inputs/ so the regression test keeps it.
        "$fuzzbuild/bin/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix="$top/tests/fuzz/inputs/$target/crash-" "$corpus"
    done
}

# The .deb, built with Debian's hardening flags in build-package/, then
# checked by lintian and by unpacking and running it.
cmd_package() {
    why="to build the .deb and check it"
    install_missing dpkg-dev file lintian desktop-file-utils appstream systemd gzip python3
    build=${KOLVANE_PACKAGE_BUILD_DIR:-$top/build-package}
    # The package names whoever builds it as its maintainer, as dch does.
    local maintainer=${KOLVANE_MAINTAINER:-} from="KOLVANE_MAINTAINER"
    local name=${DEBFULLNAME:-$(git -C "$top" config user.name || true)}
    local email=${DEBEMAIL:-$(git -C "$top" config user.email || true)}
    if [ -z "$maintainer" ] && [ -n "$name" ] && [ -n "$email" ]; then
        maintainer="$name <$email>"
        from="$([ -n "${DEBFULLNAME:-}" ] && echo DEBFULLNAME || echo "git's user.name"), $([ -n "${DEBEMAIL:-}" ] && echo DEBEMAIL || echo "git's user.email")"
    fi
    if [ -z "$maintainer" ]; then
        echo "The package needs a maintainer: set DEBFULLNAME and DEBEMAIL (or git's" >&2
        echo "user.name and user.email), or KOLVANE_MAINTAINER=\"Name <address>\"." >&2
        exit 1
    fi
    echo "The package's changelog is signed by: $maintainer (from $from)."
    echo "For another identity: KOLVANE_MAINTAINER=\"Name <address>\" ./dev.sh package" \
        "(or DEBFULLNAME and DEBEMAIL)."
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    configure_and_build -DCMAKE_BUILD_TYPE=None -DKOLVANE_BUILD_TESTS=OFF \
        -DKOLVANE_MAINTAINER="$maintainer" \
        -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
        -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
    rm -f "$build"/kolvane_*.deb
    (cd "$build" && cpack -G DEB)
    local deb
    deb=$(ls "$build"/kolvane_*.deb)
    # Pedantic and info tags are shown too; packaging/readme.md explains those left.
    lintian --fail-on error,warning --display-info --pedantic "$deb"
    "$top/packaging/test-package.sh" "$deb"
    echo "Package: $deb"
}

cmd_format() {
    git ls-files '*.cpp' '*.h' | xargs clang-format -i
}

case "${1:-}" in
    run) shift; cmd_run "$@" ;;
    web) shift; cmd_web "$@" ;;
    test) shift; cmd_test "$@" ;;
    test-locales) shift; cmd_test_locales "$@" ;;
    test-sanitized) shift; cmd_test_sanitized "$@" ;;
    test-tsan) shift; cmd_test_tsan "$@" ;;
    bench) shift; cmd_bench "$@" ;;
    soak) shift; cmd_soak "$@" ;;
    fuzz) shift; cmd_fuzz "$@" ;;
    package) shift; cmd_package "$@" ;;
    format) shift; cmd_format "$@" ;;
    *) echo "usage: $0 run | web | test | test-locales | test-sanitized | test-tsan | bench | soak | fuzz [seconds] | package | format" >&2; exit 2 ;;
esac
