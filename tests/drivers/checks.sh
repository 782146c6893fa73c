# The driver test's checks: labeller-cli in the guest against labeller-sim here, over each of
# the guest's real serial drivers and at each rate; sourced by scripts/drivers, which gives it
# the guest (boot_guest, guest, qmp_command, qmp_event) and the cache's image.

by_id=/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_RIG0001-if00-port0
passed=0
failed=0

pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1: $2"; failed=$((failed + 1)); }

# A labeller-sim named NAME, pacing its line by the rate the guest's driver set, its control
# line open: sets sim_device[NAME] to its pseudo-terminal.
declare -A sim_device sim_control sim_sequence
start_sim() {
    local name=$1 device control fd
    rm -f "$out/$name.out"
    mkfifo "$out/$name.out"
    exec {fd}<>"$out/$name.out"
    "$root/build/labeller-sim" --pace --quiet --link "$out/$name" --control "$out/$name-control" \
        </dev/null >"$out/$name.out" 2>"$out/$name.err" &
    started_pids+=($!)
    IFS= read -r -t 30 -u "$fd" device && IFS= read -r -t 30 -u "$fd" control ||
        { echo "labeller-sim $name did not start:" >&2; cat "$out/$name.err" >&2; return 1; }
    sim_device[$name]=$device
    exec {fd}<>"${control#control }"
    sim_control[$name]=$fd
    sim_sequence[$name]=0
    : >"$out/$name.rx"
}

# Gives the simulator NAME a command and waits for its answer; the messages it reported
# receiving before that go to $out/NAME.rx, a line of hex each.
sim() {
    local name=$1 command=$2 fd=${sim_control[$1]} line n
    n=$((++sim_sequence[$name]))
    printf '%s %s\n' "$n" "$command" >&"$fd"
    while IFS= read -r -t 30 -u "$fd" line; do
        case $line in
            "rx "*) read -r _ _ _ line <<<"$line"; printf '%s\n' "$line" >>"$out/$name.rx" ;;
            "$n ok "*) return 0 ;;
            "$n "*) echo "labeller-sim $name refused \"$command\": $line" >&2; return 1 ;;
        esac
    done
    echo "labeller-sim $name did not answer \"$command\" within 30 s" >&2
    return 1
}

# The messages the simulator NAME received since the last call, a line of hex each.
sim_received() {
    sim "$1" sync
    cat "$out/$1.rx"
    : >"$out/$1.rx"
}

# A format file of COUNT frames that carries the bytes 0x11 and 0x13 (XON and XOFF) in every
# frame, with CR LF between frames; its frames, in hex, one a line, in FILE.frames.
make_format() {
    local file=$1 count=$2 i digits text
    text=$(printf 'ABCDEFGHIJKLMNOPQRSTUVWXYZ' | xxd -p)
    for ((i = 1; i <= count; i++)); do
        digits=$(printf '%03d' "$i")
        # STX, SI, "F", the frame's number, XON, the alphabet, XOFF, a byte of its own, ETX.
        printf '020f46%s11%s13%02x03\n' "3${digits:0:1}3${digits:1:1}3${digits:2:1}" "$text" $((0x40 + i % 64))
    done >"$file.frames"
    sed 's/$/0d0a/' "$file.frames" | xxd -r -p >"$file"
}

# The port's driver in the guest, as the kernel names it (WHAT: in words).
check_driver() {
    local device=$1 driver=$2 what=$3 found
    found=$(guest 20 "basename \$(readlink -f /sys/class/tty/\$(basename \$(readlink -f $device))/device/driver)")
    [ "$found" = "$driver" ] && pass "$device is run by $what ($driver)" ||
        fail "$device is run by $what ($driver)" "the guest says ${found:-nothing}"
}

# Starts COMMAND in the guest in the background, as NAME: its output to the guest's
# /tmp/NAME.out and its exit code to /tmp/NAME.code when it ends.
guest_start() {
    local name=$1 command=$2
    guest 20 "rm -f /tmp/$name.code; { timeout -k 5 600 $command >/tmp/$name.out 2>&1; echo \$? >/tmp/$name.code; } </dev/null & echo \$! >/tmp/$name.pid"
}

# Ends the background command NAME as a user would (SIGTERM, which a shell's background job
# does not ignore as it does SIGINT) and prints its output; returns its exit code.
guest_stop() {
    local name=$1
    # The job's one child is the timeout around the command, which hands the signal on.
    guest 40 "pid=\$(cat /tmp/$name.pid); child=\$(cat /proc/\$pid/task/\$pid/children 2>/dev/null);
        [ -z \"\$child\" ] || kill -TERM \$child
        timeout 30 tail --pid=\$pid -f /dev/null || kill -KILL \$child \$pid
        cat /tmp/$name.out; exit \$(cat /tmp/$name.code 2>/dev/null || echo 124)"
}

# Waits for the simulator NAME to report a message received; prints it, in hex.
sim_wait_message() {
    local name=$1 fd=${sim_control[$1]} line
    while IFS= read -r -t 60 -u "$fd" line; do
        [[ $line == "rx "* ]] || continue
        read -r _ _ _ line <<<"$line"
        printf '%s\n' "$line"
        return 0
    done
    echo "labeller-sim $name received nothing within 60 s" >&2
    return 1
}

# DTR, RTS and flow control as the FT232 was last told them, from qemu's trace of it.
ftdi_lines() {
    local line value dtr=down rts=down flow='?'
    while IFS= read -r line; do
        if [[ $line =~ got\ control\ 0x4001,\ value\ 0x([0-9a-f]+) ]]; then
            value=$((16#${BASH_REMATCH[1]}))
            ((value & 0x100)) && { ((value & 1)) && dtr=up || dtr=down; }
            ((value & 0x200)) && { ((value & 2)) && rts=up || rts=down; }
        elif [[ $line =~ flow\ control\ ([0-9]+) ]]; then
            flow=${BASH_REMATCH[1]}
        fi
    done < <(grep -E 'usb_serial_(handle_control|set_flow_control)' "$out/qemu-trace.log")
    [ "$flow" != 0 ] || flow=off
    echo "DTR $dtr, RTS $rts, flow control $flow"
}

# The latency timer as the FT232 was last told it, in ms, from qemu's trace.
ftdi_latency() {
    local value
    value=$(grep -oE 'got control 0x4009, value 0x[0-9a-f]+' "$out/qemu-trace.log" | tail -n 1)
    [ -n "$value" ] && echo $((16#${value##*0x})) || echo "never set"
}

# The lines of qemu's trace so far: where a later look begins.
trace_mark() {
    wc -l <"$out/qemu-trace.log"
}

# What the FT232 was told of flow control from trace line FROM on (up to line TO, when given),
# a number each: 0 none, 4 XON/XOFF.
ftdi_flow_told() {
    awk -v from="$1" -v to="${2:-0}" 'NR > from && (to == 0 || NR <= to)' "$out/qemu-trace.log" |
        grep -oE 'set_flow_control .* flow control [0-9]+' | sed 's/.* //' | tr '\n' ' '
}

# DTR and RTS as the 16550's modem control register was last written, from qemu's trace (of
# the window in which nothing but the tool opens a serial port in the guest).
uart_lines() {
    local value
    value=$(grep -oE 'serial_write write addr 0x04 val 0x[0-9a-f]+' "$out/qemu-trace.log" | tail -n 1)
    [ -n "$value" ] || { echo "no write of the modem control register"; return; }
    value=$((16#${value##*0x}))
    echo "DTR $( ((value & 1)) && echo up || echo down), RTS $( ((value & 2)) && echo up || echo down)"
}

# The line as the tool has it open (it leaves its own settings when it closes): the settings
# the guest's driver gave the chip, read at this end of the line; the driver's own flow control
# and the modem lines, from the guest and from qemu's trace of the chip; on the FT232 its
# latency timer too, from the trace, before, while and after the tool has the port.
check_line_settings() {
    local name=$1 device=$2 baud=$3 settings code=0 said modem driver_flow latency=()
    sim_received "$name" >/dev/null
    [ "$name" = uart ] && trace_event serial_write true
    [ "$name" = ftdi ] && latency+=("$(ftdi_latency)")
    guest_start watch "$root/build/labeller-cli --port $device --baud $baud watch --seconds 120"
    sim_wait_message "$name" >/dev/null
    settings=$(stty -F "${sim_device[$name]}" -a | tr ' ;\n' '\n\n\n')
    driver_flow=$(guest 20 "stty -F $device -a" | tr ' ;\n' '\n\n\n' | grep -xE -- '-?(crtscts|ixon|ixoff)' | tr '\n' ' ')
    if [ "$name" = uart ]; then modem=$(uart_lines); else modem=$(ftdi_lines); latency+=("$(ftdi_latency)"); fi
    said=$(guest_stop watch) || code=$?
    [ "$name" = uart ] && trace_event serial_write false
    [ "$code" -eq 130 ] || { fail "$device at $baud: the line's settings" "watch ended with $code on SIGTERM: $said"; return; }
    if [ "$name" = ftdi ]; then
        latency+=("$(ftdi_latency)")
        [ "${latency[1]}" = 1 ] && [ "${latency[2]}" = "${latency[0]}" ] &&
            pass "$device at $baud: the chip's latency timer 1 ms while the tool has the port, ${latency[0]} ms again after" ||
            fail "$device at $baud: latency timer" "before the tool ${latency[0]}, while it had the port ${latency[1]}, after ${latency[2]}"
    fi
    local want missing=()
    for want in "$baud" cs8 -parenb -cstopb; do
        grep -qxF -- "$want" <<<"$settings" || missing+=("$want")
    done
    ((${#missing[@]} == 0)) && pass "$device at $baud: $baud baud, 8 bits, no parity, 1 stop bit at the far end" ||
        fail "$device at $baud: the line's settings" "no ${missing[*]} in: $(echo $settings)"
    [ "$driver_flow" = "-crtscts -ixon -ixoff " ] &&
        pass "$device at $baud: the driver does no flow control (${driver_flow% })" ||
        fail "$device at $baud: flow control" "the driver has: $driver_flow"
    local want_modem="DTR up, RTS up, flow control off"
    [ "$name" = uart ] && want_modem="DTR up, RTS up"
    [ "$modem" = "$want_modem" ] && pass "$device at $baud: the chip has $modem" ||
        fail "$device at $baud: modem lines" "the chip has $modem"
}

# The driver runs every open on what the last close left, for a moment before the tool's own
# settings: from the tool's second connection on, the FT232 is never told flow control (which
# the kernel's defaults have as XON/XOFF, stopping the chip's output at the printer's 0x13).
check_open_flow_control() {
    local device=$1 marks=() i said code=0 first second
    for i in 1 2; do
        marks+=("$(trace_mark)")
        said=$(guest 60 "$root/build/labeller-cli --port $device status 2>&1") || code=$?
        [ "$code" -eq 0 ] || { fail "$device: flow control at open" "status ended with $code: $said"; return; }
    done
    first=$(ftdi_flow_told "${marks[0]}" "${marks[1]}")
    second=$(ftdi_flow_told "${marks[1]}")
    if [[ $second == *0* ]] && ! [[ $second =~ [1-9] ]]; then
        pass "$device: a connection after the tool's first is told no flow control, at open or close (told: ${second% }; the first since boot: ${first% })"
    else
        fail "$device: flow control at open" "a second connection told the chip: ${second% } (the first: ${first% })"
    fi
}

# status: the printer's "Ok" (0x11, XON) and "Take Up Full" (0x13, XOFF) reach the tool.
check_status() {
    local name=$1 device=$2 baud=$3 byte text said code=0
    for byte in 11:Ok 13:"Take Up Full" 1c:"Label Ready"; do
        text=${byte#*:}
        sim "$name" "status ${byte%%:*}"
        said=$(guest 60 "$root/build/labeller-cli --port $device --baud $baud status 2>/tmp/status.err || { code=\$?; cat /tmp/status.err; exit \$code; }") || code=$?
        if [ "$code" -ne 0 ] || [ "$said" != "$text" ]; then
            fail "$device at $baud: status 0x${byte%%:*}" "exit $code, said: $said"
            sim "$name" "status 11"
            return
        fi
    done
    sim "$name" "status 11"
    local enq
    enq=$(sim_received "$name" | sort -u | tr '\n' ' ')
    [ "$enq" = "05 " ] && pass "$device at $baud: status, 0x11 and 0x13 read as the printer sent them" ||
        fail "$device at $baud: status" "the printer received: $enq"
}

# send: every frame goes out whole, 0x11 and 0x13 in it untouched, and each is answered.
check_send() {
    local name=$1 device=$2 baud=$3 file=$out/ship.dwn code=0 said took frames
    sim_received "$name" >/dev/null
    said=$(guest 180 "start=\$(date +%s%N); $root/build/labeller-cli --port $device --baud $baud send $file 2>&1; code=\$?; echo \"took \$(( (\$(date +%s%N) - start) / 1000000 )) ms\"; exit \$code") || code=$?
    took=$(sed -n 's/^took //p' <<<"$said")
    frames=$(sim_received "$name" | grep '^02' || true)
    if [ "$code" -ne 0 ]; then
        fail "$device at $baud: send" "exit $code, said: $said"
    elif [ "$frames" != "$(cat "$file.frames")" ]; then
        fail "$device at $baud: send" "the printer received other frames than the file's: $(diff <(echo "$frames") "$file.frames" | head -n 5)"
    else
        # On paper: 10 bit times for each byte of each frame and for its one-byte answer.
        local wire
        wire=$(awk -v baud="$baud" '{ bytes += length($0) / 2 + 1 } END { printf "%d ms", bytes * 10000 / baud }' "$file.frames")
        pass "$device at $baud: send, $(wc -l <"$file.frames") frames with 0x11 and 0x13 in each, all received whole and answered ($(grep -oE 'frames answered in [0-9.]+ s' <<<"$said"), the whole run $took; on paper $wire)"
    fi
}

# The tester's window, on the offscreen platform: Connect, the status heard, the format file
# sent through Send Format with every frame answered, Disconnect. The printer must have
# received each frame whole, as from labeller-cli.
check_window() {
    local name=$1 device=$2 baud=$3 file=$out/ship.dwn code=0 said frames
    sim_received "$name" >/dev/null
    said=$(guest 180 "cd /tmp && QT_QPA_PLATFORM=offscreen LABELLER_DEVICE=$device LABELLER_BAUD=$baud LABELLER_FORMAT=$file $root/build/tests/tst_window_device 2>&1") || code=$?
    frames=$(sim_received "$name" | grep '^02' || true)
    if [ "$code" -ne 0 ]; then
        fail "the window on $device at $baud" "exit $code, said: $(grep -E 'FAIL|Loc:|QFATAL' <<<"$said" | head -n 5)"
    elif [ "$frames" != "$(cat "$file.frames")" ]; then
        fail "the window on $device at $baud" "the printer received other frames than the file's"
    else
        pass "the window on $device at $baud: connected, heard \"Ok\", sent $(wc -l <"$file.frames") frames through Send Format, all received whole and answered, disconnected"
    fi
}

# Waits in the guest until the background command NAME says TEXT; prints that line.
guest_wait_line() {
    guest 60 "$root/tests/drivers/wait-for-line /tmp/$1.out '$2' 45"
}

# Waits for the simulator NAME to receive a message after this call.
sim_wait_fresh() {
    sim_received "$1" >/dev/null
    sim_wait_message "$1"
}

# The adapter back at its place, as at the start: /dev/ttyUSB0 on the first port (pulled
# first unless it is already out: "out").
adapter_home() {
    [ "${1:-}" = out ] || unplug rig
    plug rig ftdi RIG0001
    local said
    said=$(guest 40 "udevadm wait --timeout=30 /dev/ttyUSB0 $by_id") ||
        { echo "The adapter did not come back as /dev/ttyUSB0 and $by_id: $said" >&2; return 1; }
}

# The cable pulled and plugged back in while watch --reconnect runs on DEVICE; the adapter
# comes back at PORT (a USB port's number; empty: where it was). The watch must connect again
# to the device it now is (BACK) and poll the printer.
check_reconnect() {
    local device=$1 port=$2 back=$3 what=$4 said code=0 start
    guest_start watch "$root/build/labeller-cli --port $device watch --reconnect --seconds 600"
    sim_wait_fresh ftdi >/dev/null
    unplug rig
    said=$(guest_wait_line watch "waiting for $device to come back") ||
        { fail "$what" "no word of the loss: $said"; guest_stop watch >/dev/null; adapter_home; return; }
    start=$EPOCHREALTIME
    plug rig ftdi RIG0001 "$port"
    said=$(guest_wait_line watch "connected again to $back") ||
        { fail "$what" "not connected again: $said"; guest_stop watch >/dev/null; adapter_home; return; }
    local took
    took=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
    sim_wait_fresh ftdi >/dev/null
    said=$(guest_stop watch) || code=$?
    [ "$code" -eq 130 ] && pass "$what: connected again $took s after the plug, and polling" ||
        fail "$what" "watch ended with $code: $said"
    adapter_home
}

# A different adapter takes the lost one's node: the watch must leave it alone (no ENQ reaches
# the printer behind it), and follow the lost adapter to the node it comes back at.
check_stranger() {
    local what="watch --reconnect: a different adapter at /dev/ttyUSB0 is left alone, the lost one followed to /dev/ttyUSB1"
    local said code=0 heard
    guest_start watch "$root/build/labeller-cli --port /dev/ttyUSB0 watch --reconnect --seconds 600"
    sim_wait_fresh ftdi >/dev/null
    unplug rig
    said=$(guest_wait_line watch "waiting for /dev/ttyUSB0 to come back") ||
        { fail "$what" "no word of the loss: $said"; guest_stop watch >/dev/null; adapter_home; return; }
    sim_received other >/dev/null
    plug stranger other RIG0002
    local problems=()
    said=$(guest_wait_line watch "a different device is now at /dev/ttyUSB0") ||
        problems+=("the stranger not seen: $said")
    plug rig ftdi RIG0001
    said=$(guest_wait_line watch "connected again to /dev/ttyUSB1") ||
        problems+=("not connected again at /dev/ttyUSB1: $said")
    heard=$(sim_received other | sort | uniq -c | tr '\n' ' ')
    [ -z "$heard" ] || problems+=("the other adapter's printer received: $heard")
    sim_wait_fresh ftdi >/dev/null || problems+=("the lost adapter's printer is not polled again")
    said=$(guest_stop watch) || code=$?
    [ "$code" -eq 130 ] || problems+=("watch ended with $code: $said")
    unplug stranger
    ((${#problems[@]} == 0)) && pass "$what" || fail "$what" "$(printf '%s; ' "${problems[@]}")"
    adapter_home
}

# The cable pulled in the middle of a download: send ends at once with exit 3 and names the
# frame it stopped at.
check_send_unplugged() {
    local what="send: the cable pulled mid-download ends it with exit 3, naming the frame"
    local said code=0 message
    sim_received ftdi >/dev/null
    guest_start send "$root/build/labeller-cli --port /dev/ttyUSB0 --baud 9600 send $out/long.dwn"
    local frames=0
    while ((frames < 5)) && message=$(sim_wait_message ftdi); do
        [[ $message == 02* ]] && frames=$((frames + 1))
    done
    unplug rig
    said=$(guest 60 "pid=\$(cat /tmp/send.pid); timeout 45 tail --pid=\$pid -f /dev/null; cat /tmp/send.out; exit \$(cat /tmp/send.code 2>/dev/null || echo 124)") || code=$?
    if [ "$code" -ne 3 ]; then
        fail "$what" "exit $code: $said"
    elif ! grep -qE 'the port was lost after frame [0-9]+' <<<"$said"; then
        fail "$what" "no frame named: $said"
    else
        pass "$what ($(grep -oE 'the port was lost after frame [0-9]+( of [0-9]+)?' <<<"$said" | head -n 1))"
    fi
    adapter_home out
}

# watch --reconnect --seconds N that runs out while the adapter is away ends with exit 3, and
# its last line says what it was waiting for and since when.
check_watch_runs_out() {
    local what="watch --reconnect --seconds that runs out while the adapter is away" said code=0
    guest_start watch "$root/build/labeller-cli --port /dev/ttyUSB0 watch --reconnect --seconds 6"
    sim_wait_fresh ftdi >/dev/null
    unplug rig
    said=$(guest 60 "pid=\$(cat /tmp/watch.pid); timeout 45 tail --pid=\$pid -f /dev/null; cat /tmp/watch.out; exit \$(cat /tmp/watch.code 2>/dev/null || echo 124)") || code=$?
    local last
    last=$(tail -n 1 <<<"$said")
    if [ "$code" -ne 3 ]; then
        fail "$what" "exit $code: $said"
    elif ! [[ $last == *"/dev/ttyUSB0"*since* ]]; then
        fail "$what" "exit 3, but its last line does not say what it waited for since when: $said"
    else
        pass "$what: exit 3, \"$last\""
    fi
    adapter_home out
}

# A second program on an adapter in use is refused, and says why.
check_second_program() {
    local device=$1 said code=0
    guest_start watch "$root/build/labeller-cli --port $device watch --seconds 600"
    sim_wait_fresh ftdi >/dev/null
    said=$(guest 60 "$root/build/labeller-cli --port $device status") || code=$?
    guest_stop watch >/dev/null || true
    [ "$code" -eq 3 ] && grep -q "another program" <<<"$said" &&
        pass "$device: a second program is refused while the first has it" ||
        fail "$device: a second program" "exit $code: $said"
}

run_driver_test() {
    local start=$SECONDS
    guest_dir=${guest_dir:-$cache/guest-$(image_recipe_hash)}
    [ -f "$guest_dir/root.ext4" ] || { echo "No guest image at $guest_dir: scripts/drivers image" >&2; exit 1; }
    [ -x "$root/build/labeller-cli" ] && [ -x "$root/build/labeller-sim" ] ||
        { echo "No build/labeller-cli or build/labeller-sim: build them first" >&2; exit 1; }
    rm -rf "$out"
    mkdir -p "$out"
    local log=$out/test.log code=0
    # In a process of its own, so that whatever ends it (a failed step, an unset variable)
    # still stops what it started and comes back here to be told.
    (
        trap 'stop_guest; stop_started' EXIT
        run_checks
    ) >"$log" 2>&1 &
    local checks=$! interrupted=
    trap 'interrupted=1; kill -TERM "$checks" 2>/dev/null' INT TERM
    wait "$checks" || code=$?
    # A signal ends the wait, not the checks: they stop what they started before they end.
    while [ -n "$interrupted" ] && kill -0 "$checks" 2>/dev/null; do wait "$checks" || true; done
    trap - INT TERM
    if [ -n "$interrupted" ]; then
        echo "The driver test was interrupted; what it started has stopped. Its output: $log" >&2
        exit 130
    elif [ "$code" -ne 0 ]; then
        cat "$log"
        echo "The driver test failed; its output: $log, the guest's console: $out/guest-console.log, qemu's: $out/qemu.log" >&2
        exit 1
    fi
    cat "$log"
    echo "The driver test took $((SECONDS - start)) s"
}

run_checks() {
    start_sim ftdi
    start_sim uart
    start_sim other
    boot_guest "${sim_device[ftdi]}" "${sim_device[uart]}" "${sim_device[other]}"
    make_format "$out/ship.dwn" 100
    make_format "$out/long.dwn" 900
    check_driver /dev/ttyUSB0 ftdi_sio "the FTDI driver"
    check_driver /dev/ttyS1 serial "the 8250 driver, found by PnP"
    local by
    by=$(guest 20 "readlink -f $by_id")
    [ "$by" = /dev/ttyUSB0 ] && pass "$by_id leads to /dev/ttyUSB0" || fail "$by_id" "leads to ${by:-nothing}"
    check_open_flow_control /dev/ttyUSB0
    local device baud name
    for device in /dev/ttyUSB0 "$by_id" /dev/ttyS1; do
        name=ftdi
        [ "$device" = /dev/ttyS1 ] && name=uart
        for baud in 19200 9600; do
            check_status "$name" "$device" "$baud"
            check_line_settings "$name" "$device" "$baud"
            check_send "$name" "$device" "$baud"
        done
    done
    check_window ftdi /dev/ttyUSB0 19200
    check_window ftdi "$by_id" 9600
    check_window uart /dev/ttyS1 19200
    check_second_program /dev/ttyUSB0
    check_second_program "$by_id"
    check_reconnect /dev/ttyUSB0 "" /dev/ttyUSB0 "watch --reconnect on /dev/ttyUSB0: the adapter plugged back in"
    check_reconnect "$by_id" 2 "$by_id" "watch --reconnect on the by-id link: the adapter plugged into another USB port"
    check_stranger
    check_watch_runs_out
    check_send_unplugged
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
