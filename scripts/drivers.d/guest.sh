# The guest's life: boot, its agent (the guest's commands and their output), QMP (qemu's own
# commands: a device pulled and plugged back), and the stop; sourced by scripts/drivers.
# Every channel is a pair of FIFOs that both ends hold open for reading and writing, so that no
# open ever waits for the other side, and every read has a time limit.

started_pids=()

# Ends every program the test started, by its id, and waits a little for each.
stop_started() {
    local pid
    for pid in "${started_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${started_pids[@]}"; do
        timeout 10 tail --pid="$pid" -f /dev/null 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
    done
    started_pids=()
}

# A pair of FIFOs at PATH.in and PATH.out, as qemu's pipe chardev takes them; sets the variables
# named IN and OUT to descriptors for writing into PATH.in and reading from PATH.out.
open_pipe_pair() {
    local path=$1
    rm -f "$path.in" "$path.out"
    mkfifo "$path.in" "$path.out"
    exec {pipe_in}<>"$path.in" {pipe_out}<>"$path.out"
    printf -v "$2" %s "$pipe_in"
    printf -v "$3" %s "$pipe_out"
}

kvm_usable() {
    grep -qwE 'vmx|svm' /proc/cpuinfo && [ -r /dev/kvm ] && [ -w /dev/kvm ]
}

# Boots the guest with the FT232 on FTDI_TTY and the 16550 on UART_TTY (the simulators'
# devices), and a line to OTHER_TTY for a second adapter to be plugged in later (chardev
# "other"), and waits for its agent. The guest's console (the kernel's messages, systemd's)
# goes to $out/guest-console.log, qemu's trace of the FT232 to $out/qemu-trace.log.
boot_guest() {
    local ftdi_tty=$1 uart_tty=$2 other_tty=$3 accel
    if kvm_usable; then accel=(-accel kvm -cpu host); else accel=(-accel "tcg,thread=multi" -cpu max); fi
    open_pipe_pair "$out/agent" agent_in agent_out
    open_pipe_pair "$out/qmp" qmp_in qmp_out
    : >"$out/qmp.log"
    : >"$out/guest-console.log"
    qemu-system-x86_64 -name labeller-guest -machine pc "${accel[@]}" -smp 2 -m 768 \
        -nodefaults -no-user-config -display none -monitor none \
        -kernel "$guest_dir/vmlinuz" -initrd "$guest_dir/initrd.img" \
        -append "root=/dev/vda rw console=ttyS0 labeller.tree=$root" \
        -drive "file=$guest_dir/root.ext4,format=raw,if=virtio,snapshot=on" \
        -fsdev "local,id=tree,path=$root,security_model=none,readonly=on" \
        -device virtio-9p-pci,fsdev=tree,mount_tag=tree \
        -serial "file:$out/guest-console.log" \
        -chardev "serial,id=uart,path=$uart_tty" -device isa-serial,chardev=uart,index=1 \
        -device qemu-xhci,id=xhci \
        -chardev "serial,id=ftdi,path=$ftdi_tty" \
        -device usb-serial,id=rig,bus=xhci.0,chardev=ftdi,serial=RIG0001 \
        -chardev "serial,id=other,path=$other_tty" \
        -trace "enable=usb_serial_*" -D "$out/qemu-trace.log" \
        -device virtio-serial-pci \
        -chardev "pipe,id=agent,path=$out/agent" -device virtserialport,chardev=agent,name=agent \
        -chardev "pipe,id=qmp,path=$out/qmp" -mon chardev=qmp,mode=control \
        >"$out/qemu.log" 2>&1 &
    qemu_pid=$!
    started_pids+=("$qemu_pid")
    local start=$SECONDS line=
    qmp_command '{"execute": "qmp_capabilities"}' 60 >/dev/null ||
        { echo "qemu did not answer on QMP; its output:" >&2; cat "$out/qemu.log" >&2; return 1; }
    until [ "$line" = "@@ ready" ]; do
        IFS= read -r -t 300 -u "$agent_out" line ||
            { echo "The guest's agent did not start within 300 s" >&2; return 1; }
    done
    echo "The guest is up in $((SECONDS - start)) s (${accel[1]})"
}

# Runs COMMAND (a line of bash) in the guest, with at most LIMIT seconds there; prints its
# output and returns its exit code. The guest ends it at its limit, so that the channel stays
# in step; the host gives up a little later only if the guest itself no longer answers.
guest() {
    local limit=$1 command=$2 line deadline
    printf 'timeout -k 5 %s bash -c %q\n' "$limit" "$command" >&"$agent_in"
    deadline=$((SECONDS + limit + 30))
    while IFS= read -r -t $((deadline > SECONDS ? deadline - SECONDS : 1)) -u "$agent_out" line; do
        if [[ $line =~ ^@@\ ([0-9]+)$ ]]; then
            return "${BASH_REMATCH[1]}"
        fi
        printf '%s\n' "$line"
    done
    echo "The guest did not answer within $((limit + 30)) s" >&2
    return 125
}

# Sends one QMP command (a JSON object) and prints its answer; every line qemu says on QMP,
# events included, goes to $out/qmp.log. Fails on an error answer, or on none within LIMIT s.
qmp_command() {
    local json=$1 limit=${2:-30} line deadline
    qmp_mark=$(wc -l <"$out/qmp.log")
    printf '%s\n' "$json" >&"$qmp_in"
    deadline=$((SECONDS + limit))
    while IFS= read -r -t $((deadline > SECONDS ? deadline - SECONDS : 1)) -u "$qmp_out" line; do
        printf '%s\n' "$line" >>"$out/qmp.log"
        case $line in
            *'"return"'*) printf '%s\n' "$line"; return 0 ;;
            *'"error"'*) printf '%s\n' "$line" >&2; return 1 ;;
        esac
    done
    echo "No answer from QMP within ${limit}s to $json" >&2
    return 1
}

# Waits up to LIMIT seconds for a QMP event that matches PATTERN (an extended regular
# expression), said since the last command.
qmp_event() {
    local pattern=$1 limit=${2:-30} line deadline
    tail -n +$((qmp_mark + 1)) "$out/qmp.log" | grep -qE -- "$pattern" && return 0
    deadline=$((SECONDS + limit))
    while IFS= read -r -t $((deadline > SECONDS ? deadline - SECONDS : 1)) -u "$qmp_out" line; do
        printf '%s\n' "$line" >>"$out/qmp.log"
        [[ $line =~ $pattern ]] && return 0
    done
    echo "No QMP event like $pattern within ${limit}s" >&2
    return 1
}

# Plugs in an FT232 as device ID on the line CHARDEV with the serial number SERIAL, at USB
# port PORT when given.
plug() {
    local id=$1 chardev=$2 serial=$3 port=${4:-}
    qmp_command "{\"execute\": \"device_add\", \"arguments\": {\"driver\": \"usb-serial\",
        \"id\": \"$id\", \"bus\": \"xhci.0\", \"chardev\": \"$chardev\",
        \"serial\": \"$serial\"${port:+, \"port\": \"$port\"}}}" >/dev/null
}

# Pulls the device ID out, and waits until qemu says it is gone.
unplug() {
    qmp_command "{\"execute\": \"device_del\", \"arguments\": {\"id\": \"$1\"}}" >/dev/null &&
        qmp_event "\"DEVICE_DELETED\".*\"$1\"" 30
}

# Turns qemu's trace event NAME on (true) or off (false).
trace_event() {
    qmp_command "{\"execute\": \"trace-event-set-state\", \"arguments\": {\"name\": \"$1\", \"enable\": $2}}" >/dev/null
}

stop_guest() {
    [ -n "${qemu_pid:-}" ] || return 0
    qmp_command '{"execute": "quit"}' 10 >/dev/null 2>&1 || true
    timeout 30 tail --pid="$qemu_pid" -f /dev/null 2>/dev/null || kill -KILL "$qemu_pid" 2>/dev/null || true
    qemu_pid=
}
