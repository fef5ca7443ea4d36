#!/bin/bash
# The packages on a booted Debian 12 system, run inside the guest of
# scripts/test-steps/35-system.sh by sys-trial.service at every boot, from
# the trial disk (/dev/vdb, mounted at /mnt/trial). Each boot runs the next
# stage; its lines go to the console (COM1) as "TRIAL: ...", the verdict of
# each check as "TRIAL: ok - ..." or "TRIAL: not ok - ...", and the last
# stage ends with "TRIAL: DONE" and a power-off. The simulated MCU is on
# COM2, its control line on COM3 (/dev/ttyS2). The guest has no network:
# apt takes everything from the image's cache and the disk, or fails.
# shellcheck disable=SC2016,SC2317 # sh -c scripts; functions called through check
set -u
exec > /dev/ttyS0 2>&1
trial=/mnt/trial
state=/var/lib/sys-trial
mkdir -p "$state"
stage=$(cat "$state/stage" 2> /dev/null || echo 1)
echo $((stage + 1)) > "$state/stage"
sync
kver_2=$(cat "$trial/second-kernel")
v1=$(cat "$trial/v1/version")
v2=$(cat "$trial/v2/version")

say() { printf 'TRIAL: %s\n' "$*"; }
ok() { say "ok - $*"; }
bad() {
    say "not ok - $*"
    echo "$*" >> "$state/failed"
}
# check WORDS... -- COMMAND...: ok when the command succeeds.
check() {
    local words=()
    while [ "$1" != -- ]; do
        words+=("$1")
        shift
    done
    shift
    if "$@"; then ok "${words[*]}"; else bad "${words[*]}"; fi
}
# Shows a command and its output, each line prefixed.
show() {
    say "\$ $*"
    "$@" 2>&1 | sed 's/^/TRIAL:   /'
    return "${PIPESTATUS[0]}"
}
finish() {
    if [ -s "$state/failed" ]; then
        say "FAILED: $(wc -l < "$state/failed") checks"
    else
        say "PASSED"
    fi
    say "DONE"
    sync
    systemctl poweroff
    exit 0
}
reboot_now() {
    say "rebooting"
    sync
    systemctl reboot
    exit 0
}

# The simulator's control line.
ctl() {
    local answer
    exec 3<> /dev/ttyS2
    printf '%s\n' "$*" >&3
    IFS= read -r -t 10 answer <&3 || answer="(no answer)"
    exec 3>&-
    printf '%s\n' "${answer%$'\r'}"
}
stty -F /dev/ttyS2 115200 raw -echo -echoe -echok -echoctl -echoke 2> /dev/null
# The ports that deliver, and their stops of delivery, as the simulator
# counts them.
losses() {
    local p sum=0 n
    for p in $(seq 0 15); do
        n=$(ctl get power_losses "$p")
        sum=$((sum + ${n:-999}))
    done
    echo "$sum"
}
delivering() {
    local p list=""
    for p in $(seq 0 15); do
        [ "$(ctl get power_verdict "$p")" != 1 ] || list="$list $p"
    done
    echo "${list# }"
}
active() { # unit...: "unit active" a unit
    local u
    for u in "$@"; do
        echo "$u $(systemctl is-active "$u")"
    done
}
show_as_alice() {
    local out rc
    say "\$ runuser -u alice -- poectl show 0-7   (alice in group poe, PATH $(runuser -u alice -- sh -c 'echo $PATH'))"
    out=$(runuser -u alice -- sh -lc 'poectl show 0-7' 2>&1)
    rc=$?
    printf '%s\n' "$out" | sed 's/^/TRIAL:   /'
    say "exit $rc"
    check "non-root show exits 0" -- test "$rc" = 0
    check "non-root show has real readings (ports delivering with their power, no '?')" -- \
        sh -c 'printf "%s\n" "$1" | grep -Eq "^ +0 +yes +delivering +4 +[1-9][0-9]*\.[0-9] " &&
            ! printf "%s\n" "$1" | grep -q "?"' - "$out"
}

say "stage $stage on $(uname -r)"
case $stage in
1)
    say "image: $(dpkg-query -W -f '${binary:Package}\n' | wc -l) packages, python3 $(command -v python3 > /dev/null && echo present || echo absent)"
    say "\$ apt-get install -y $(cd "$trial/v1" && echo ./poe-dkms_*.deb ./poectl_*.deb ./poe-sdk-stub-dkms_*.deb)   ($v1)"
    apt-get install -y "$trial"/v1/poe-dkms_*.deb "$trial"/v1/poectl_*.deb \
        "$trial"/v1/poe-sdk-stub-dkms_*.deb > "$state/install.log" 2>&1
    rc=$?
    tail -n 5 "$state/install.log" | sed 's/^/TRIAL:   /'
    check "apt-get install of poe-dkms, poectl, poe-sdk-stub-dkms $v1" -- test "$rc" = 0
    [ "$rc" = 0 ] || { grep -iE 'error|fail' "$state/install.log" | head -n 20 | sed 's/^/TRIAL:   /'; finish; }
    show dkms status
    check "dkms built poe $v1 for $(uname -r)" -- sh -c 'dkms status poe | grep -q "installed"'
    useradd -m -s /bin/sh alice
    adduser --quiet alice poe
    reboot_now
    ;;
2)
    show active poe-sdk-stub.service poe.service
    check "poe.service active at boot" -- systemctl -q is-active poe.service
    show journalctl -b -o cat -u poe.service -u poe-sdk-stub.service
    show stat -c '%n %F %a %G' /dev/poeDev
    check "/dev/poeDev 0660 group poe" -- test "$(stat -c '%F %a %G' /dev/poeDev)" = "character special file 660 poe"
    show dmesg --level=emerg,alert,crit
    check "no emergency, alert or critical kernel line since boot" -- test -z "$(dmesg --level=emerg,alert,crit)"
    show cat /sys/module/poe/version
    # The settings an administrator keeps: ports 0-7 on, port 5 first.
    poectl port enable 0-7 > /dev/null && poectl port priority 5 3 > /dev/null
    sleep 2
    show_as_alice
    show poectl save /etc/poe/settings.conf
    # A cold start: the controller loses its settings, as at a power cut.
    say "simulator: $(ctl reset)"
    reboot_now
    ;;
3)
    show active poe.service
    show journalctl -b -o cat -u poe.service
    show poectl port get priority 5
    check "settings re-applied after the cold start: port 5 priority 3" -- \
        test "$(poectl port get priority 5 | awk 'NR == 2 { print $2 }')" = 3
    check "settings re-applied after the cold start: port 6 enabled" -- \
        test "$(poectl port get enable 6 | awk 'NR == 2 { print $2 }')" = yes
    # The monitor, with a textfile for node_exporter.
    mkdir -p /var/lib/prometheus/node-exporter
    echo 'POE_MONITOR_OPTIONS=--restore /etc/poe/settings.conf --prometheus /var/lib/prometheus/node-exporter/poe.prom' \
        > /etc/default/poe-monitor
    systemctl enable --now poe-monitor.service 2>&1 | sed 's/^/TRIAL:   /'
    sleep 4
    say "simulator: $(ctl reset) (a controller reset while the monitor runs)"
    for _ in $(seq 30); do
        journalctl -o cat -u poe-monitor.service | grep -q restored && break
        sleep 1
    done
    show sh -c "journalctl -o cat -u poe-monitor.service | grep -E 'reset|restored'"
    check "the monitor logged the reset" -- sh -c 'journalctl -o cat -u poe-monitor.service | grep -q "controller reset"'
    check "the monitor restored the settings" -- sh -c 'journalctl -o cat -u poe-monitor.service | grep -q "restored"'
    sleep 3
    show grep -E '^poe_controller_(up|resets_total)' /var/lib/prometheus/node-exporter/poe.prom
    check "the textfile counts the reset" -- grep -q '^poe_controller_resets_total 1$' /var/lib/prometheus/node-exporter/poe.prom
    check "the monitor restored port 5 priority 3" -- \
        test "$(poectl port get priority 5 | awk 'NR == 2 { print $2 }')" = 3

    # The upgrade, with the controller powering its ports throughout.
    sleep 2
    before_ports=$(delivering)
    before_losses=$(losses)
    say "delivering before the upgrade: ports $before_ports; stops of delivery so far: $before_losses"
    show cat /sys/module/poe/version
    show active poe.service poe-monitor.service
    say "\$ apt-get install -y $(cd "$trial/v2" && echo ./poe-dkms_*.deb ./poectl_*.deb ./poe-sdk-stub-dkms_*.deb)   ($v2)"
    apt-get install -y "$trial"/v2/poe-dkms_*.deb "$trial"/v2/poectl_*.deb \
        "$trial"/v2/poe-sdk-stub-dkms_*.deb > "$state/upgrade.log" 2>&1
    rc=$?
    grep -E '^poe-dkms:|^Setting up|Processing triggers' "$state/upgrade.log" | sed 's/^/TRIAL:   /'
    check "apt-get install of $v2" -- test "$rc" = 0
    sleep 3
    show active poe.service poe-monitor.service
    check "poe.service and poe-monitor.service active after the upgrade" -- \
        sh -c 'systemctl -q is-active poe.service && systemctl -q is-active poe-monitor.service'
    show cat /sys/module/poe/version
    check "the running poe.ko is $v2" -- test "$(cat /sys/module/poe/version)" = "$v2"
    check "no unit asks for a daemon-reload" -- \
        sh -c '! systemctl show -p NeedDaemonReload poe.service poe-monitor.service | grep -q yes'
    after_ports=$(delivering)
    after_losses=$(losses)
    say "delivering after the upgrade: ports $after_ports; stops of delivery so far: $after_losses"
    check "no port stopped delivering across the reload" -- \
        test "$before_losses" = "$after_losses" -a "$before_ports" = "$after_ports" -a -n "$before_ports"
    show journalctl -o cat -u poe.service --since=-2min

    # A second kernel's headers: DKMS builds for it.
    say "\$ apt-get install -y linux-headers-$kver_2"
    apt-get install -y "linux-headers-$kver_2" > "$state/headers.log" 2>&1
    rc=$?
    check "apt-get install of linux-headers-$kver_2" -- test "$rc" = 0
    show dkms status
    check "dkms built poe $v2 for $kver_2" -- sh -c "dkms status poe | grep -q '$kver_2.*installed'"
    check "dkms built poe $v2 for $(uname -r)" -- sh -c "dkms status poe | grep -q '$(uname -r).*installed'"

    # Purge: nothing running, nothing left but what the docs name.
    say "\$ apt-get purge -y poectl poe-dkms poe-sdk-stub-dkms"
    apt-get purge -y poectl poe-dkms poe-sdk-stub-dkms > "$state/purge.log" 2>&1
    rc=$?
    check "apt-get purge" -- test "$rc" = 0
    sleep 2
    show active poe.service poe-monitor.service poe-sdk-stub.service
    show sh -c 'pidof poectl; lsmod | grep -E "^(poe|sdk|sdkcore) "; ls -l /dev/poeDev; dkms status'
    check "nothing running after purge" -- sh -c '! pidof poectl && ! lsmod | grep -qE "^(poe|sdk|sdkcore) "'
    check "no unit left active" -- sh -c '! systemctl -q is-active poe.service && ! systemctl -q is-active poe-monitor.service'
    check "no /dev/poeDev, no DKMS module" -- sh -c '[ ! -e /dev/poeDev ] && [ -z "$(dkms status)" ]'
    left=$(find / -xdev \( -path /proc -o -path /sys -o -path /mnt -o -path /var/lib/sys-trial -o -path /home \) -prune -o \
        \( -name poe -o -name 'poe[-_.]*' -o -name 'poectl*' -o -name 'sdkcore*' -o -name 'sdk.ko*' \) \
        -print 2> /dev/null | sort)
    say "left after purge:"
    printf '%s\n' "$left" | sed 's/^/TRIAL:   /'
    say "group: $(getent group poe)"
    check "only /etc/poe and its settings.conf are left" -- \
        test "$(printf '%s\n' "$left" | tr '\n' ' ')" = "/etc/poe /etc/poe/settings.conf "
    finish
    ;;
*)
    say "no stage $stage"
    finish
    ;;
esac
