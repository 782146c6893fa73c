# The Windows build under Wine: its tests against labeller-sim (the Linux one) through a COM port
# Wine maps onto the simulator's pseudo-terminal, then labeller-cli.exe's status and the README's
# plan the same way; sourced by scripts/windows.

wine=/usr/lib/wine/wine64 # Debian's wine wrapper insists on a 32-bit Wine the programs do not need
test_port=COM7
control_port=COM8 # the control line of the simulator behind $test_port, for the tests' SimLine
system_port=COM12 # past the settings' COM1 to COM8: a name only the system knows
pulled_port=COM5

# Runs a command, a Wine program mostly, for at most LIMIT seconds, its standard output in OUT and
# its errors in OUT.err: one that does not end in time is ended, and fails the run with its name
# (WHAT) and what it printed.
limited() {
    local limit=$1 what=$2 out=$3 code=0
    shift 3
    timeout --kill-after=10 "$limit" "$@" >"$out" 2>"$out.err" || code=$?
    if [ "$code" -eq 124 ] || [ "$code" -eq 137 ]; then
        echo "$what did not end within ${limit}s; it printed:" >&2
        cat "$out" "$out.err" | tr -d '\r' | tail -n 40 >&2
        return 124
    fi
    return "$code"
}

# A Wine of our own in the build folder, so that nobody's own Wine prefix is touched.
start_wine() {
    export WINEPREFIX=$win_build/wine WINEDEBUG=-all WINEARCH=win64
    # No offer to install Mono or Gecko: nothing here needs them.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "Making a Wine prefix in $WINEPREFIX"
        mkdir -p "$win_build"
        limited 300 "wineboot" "$win_build/wineboot.out" "$wine" wineboot -i ||
            { cat "$win_build/wineboot.out" "$win_build/wineboot.out.err" >&2; exit 1; }
    fi
    # The DLLs of Qt and of the compiler's runtime, where Windows would find them beside the
    # programs once installed.
    export WINEPATH="Z:$qt/bin;Z:/usr/lib/gcc/$mingw/12-posix;Z:/usr/$mingw/lib"
}

stop_wine() {
    timeout 30 wineserver -k 2>/dev/null || true
}

# A labeller-sim on a pseudo-terminal linked at LINK, its control line at LINK-control, its pid in
# sim_pids.
launch_simulator() {
    local link=$1 tries=0
    rm -f "$link" "$link-control"
    build/labeller-sim --link "$link" --control "$link-control" >"$link.log" 2>&1 &
    sim_pids+=($!)
    until [ -L "$link" ] && [ -L "$link-control" ]; do
        ((++tries < 100)) || { cat "$link.log" >&2; exit 1; }
        sleep 0.05
    done
}

# Wine's COM port NAME onto the device behind LINK, the way Wine documents it (its Ports key).
map_port() {
    limited 60 "wine reg add" "$2.reg.out" \
        "$wine" reg add 'HKLM\Software\Wine\Ports' /v "$1" /t REG_SZ /d "$(readlink "$2")" /f
}

# The simulator behind $test_port and $system_port, and another behind $pulled_port for its cable
# to be pulled; Wine's mount manager reads the mapping when it starts, hence the restart.
start_simulators() {
    local work=$1
    [ -x build/labeller-sim ] || scripts/setup
    sim_pids=()
    launch_simulator "$work/sim"
    launch_simulator "$work/sim-pulled"
    map_port "$test_port" "$work/sim"
    map_port "$control_port" "$work/sim-control"
    map_port "$system_port" "$work/sim"
    map_port "$pulled_port" "$work/sim-pulled"
    stop_wine
}

stop_simulators() {
    stop_wine
    local pid
    for pid in "${sim_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    sim_pids=()
}

# The README's plan, the one in examples/ with its format file, run through $test_port.
run_readme_plan() {
    local work=$1
    mkdir -p "$work/plan"
    mkdir -p "$work/plan/examples"
    cp examples/*.dwn examples/*.plan "$work/plan/examples/"
    (cd "$work/plan" && limited 120 "labeller-cli.exe run examples/station4.plan" "$work/plan.out" \
        "$wine" "$win_build/labeller-cli.exe" --port "$test_port" \
        --report 'unit.xml' --log 'unit.log' run examples/station4.plan)
}

# The labeller-cli.exe lines the README shows, as printed, through $test_port, beside the
# examples they name.
run_readme_lines() {
    local work=$1 line words
    local lines=()
    mapfile -t lines < <(grep '^labeller-cli\.exe ' README.md)
    ((${#lines[@]})) || { echo "No labeller-cli.exe line in README.md" >&2; return 1; }
    for line in "${lines[@]}"; do
        read -ra words <<<"${line#labeller-cli.exe }"
        (cd "$work/plan" && limited 120 "$line" "$work/line.out" \
            "$wine" "$win_build/labeller-cli.exe" "${words[@]}") ||
            { echo "README.md's \"$line\" failed under Wine" >&2; return 1; }
        echo "README.md's \"$line\": passed under Wine"
    done
}

# labeller-cli.exe watching PORT (its output in OUT) until the first answer is in; then the
# command after the five arguments ($watch is the watch's pid), after which the watch must end
# with exit CODE and say TEXT. WHAT names what was done.
watch_through() {
    local port=$1 out=$2 code=$3 text=$4 what=$5 tries=0 got=0
    shift 5
    timeout --kill-after=10 90 "$wine" "$win_build/labeller-cli.exe" --port "$port" \
        watch --seconds 60 >"$out" 2>&1 &
    watch=$!
    until grep -q ' Ok ' "$out"; do
        ((++tries < 200)) || break
        sleep 0.05
    done
    "$@"
    wait "$watch" || got=$?
    if [ "$got" -eq 124 ] || [ "$got" -eq 137 ]; then
        echo "labeller-cli.exe watch on $port did not end within 90s after $what; it printed:" >&2
        tr -d '\r' <"$out" | tail -n 40 >&2
        return 1
    fi
    if [ "$got" -eq "$code" ] && grep -q "$text" "$out"; then
        echo "labeller-cli.exe watch on $port: $what, exit $code"
    else
        echo "labeller-cli.exe watch on $port: exit $got after $what" >&2
        tr -d '\r' <"$out" | grep -v '^ *0x\|^ *[0-9a-f]\{4\}:' >&2
        return 1
    fi
}

# Wine hands a SIGINT to the console's control handler, as Windows does Ctrl+C; $watch is the
# time limit around the program.
interrupt_watch() {
    pkill -INT -P "$watch"
}

# The simulator behind $pulled_port ends under the open port.
pull_cable() {
    kill "${sim_pids[1]}"
}

test_windows() {
    built_qt
    local work=$win_build/wine-run
    mkdir -p "$work"
    start_wine
    trap stop_simulators EXIT
    start_simulators "$work"
    local failed=0 start=$SECONDS
    (cd "$win_build" && LABELLER_TEST_PORT=$test_port LABELLER_TEST_CONTROL_PORT=$control_port \
        timeout 1800 ctest --timeout 300) || failed=1
    if ((failed)); then
        grep -l -E '^(FAIL|QFATAL)' "$win_build"/tests/windows/*.txt 2>/dev/null | xargs -r cat >&2
    fi
    local port answer
    for port in "$test_port" "$system_port"; do
        limited 60 "labeller-cli.exe --port $port status" "$work/status.out" \
            "$wine" "$win_build/labeller-cli.exe" --port "$port" status || true
        answer=$(tr -d '\r' <"$work/status.out")
        echo "labeller-cli.exe --port $port status: $answer"
        [ "$answer" = "Ok" ] || failed=1
    done
    if run_readme_plan "$work"; then
        echo "labeller-cli.exe ran the README's plan through $test_port"
    else
        cat "$work/plan.out" "$work/plan.out.err" | tr -d '\r' | tail -n 40 >&2
        echo "labeller-cli.exe failed the README's plan; its log is $work/plan/unit.log" >&2
        failed=1
    fi
    run_readme_lines "$work" || failed=1
    watch_through "$test_port" "$work/interrupted.out" 130 "interrupted" \
        "Ctrl+C ended it" interrupt_watch || failed=1
    watch_through "$pulled_port" "$work/pulled.out" 3 "$pulled_port is no longer there" \
        "the pulled cable told" pull_cable || failed=1
    stop_simulators
    trap - EXIT
    echo "Windows tests under Wine: $((SECONDS - start))s"
    return "$failed"
}
