#!/usr/bin/env bash
# The LLDP power agent against Debian's lldpd: two network namespaces, the
# switch's and the powered devices', joined by two veth pairs (switch ports
# 0 and 1), an lldpd in each with a control socket of its own and a
# one-second transmit interval. The devices' side asks for power with
# lldpcli (an 802.3at Type 2 PD on pd0, an LLDP-MED PD on pd1); the switch's
# side runs the agent on the poll loop against the simulator (poe_lldp_sim),
# where port 2 holds a third device without LLDP.
#
#   netns-test.sh POE_LLDP_SIM [TRANSCRIPT [POED POECTL]]
#
# With POED (built where net-snmp is found), the same lldpds then serve
# poed with lldp = on against its own simulator: a grant, its state file
# and poectl port status's line of it.
#
# Exits 77 (skipped, with the reason) when it cannot make namespaces. It
# removes its namespaces, processes and directory on every way out.
set -uo pipefail
sim=$1
transcript=${2:-}
poed=${3:-}
poectl=${4:-}

skip() {
    echo "SKIPPED: $*"
    exit 77
}
[ "$(id -u)" = 0 ] || skip "making network namespaces needs root"
for tool in ip lldpd lldpcli python3; do
    command -v "$tool" > /dev/null 2>&1 || PATH=$PATH:/usr/sbin command -v "$tool" > /dev/null 2>&1 ||
        skip "$tool is not installed (scripts/install-deps.sh installs it)"
done
PATH=$PATH:/usr/sbin

dir=$(mktemp -d)
# lldpcli is set-user-id _lldpd: it must reach the control sockets here.
chmod 755 "$dir"
tag=poelldp$$
sw=$tag-sw
pd=$tag-pd
pids=()
harness=
cleanup() {
    # The agent's input ends: it stops by itself, its lldpd connections
    # closed, before anything is killed.
    exec 3>&- 2> /dev/null
    for _ in $(seq 20); do
        [ -n "$harness" ] && kill -0 "$harness" 2> /dev/null || break
        sleep 0.1
    done
    for pid in "${pids[@]}"; do
        kill "$pid" 2> /dev/null
    done
    # Bounded: a process that ignores TERM gets KILL after two seconds.
    for _ in $(seq 20); do
        alive=0
        for pid in "${pids[@]}"; do
            kill -0 "$pid" 2> /dev/null && alive=1
        done
        [ $alive = 0 ] && break
        sleep 0.1
    done
    for pid in "${pids[@]}"; do
        kill -KILL "$pid" 2> /dev/null
    done
    ip netns del "$sw" 2> /dev/null
    ip netns del "$pd" 2> /dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

say() {
    echo "$*"
    [ -z "$transcript" ] || echo "$*" >> "$transcript"
}
[ -z "$transcript" ] || : > "$transcript"
fail() {
    say "FAIL: $*"
    say "-- switch side's output:"
    sed 's/^/   /' "$dir/sw.out" | tail -n 60
    exit 1
}

if ! err=$(ip netns add "$sw" 2>&1); then
    skip "cannot make a network namespace: $err"
fi
ip netns add "$pd" || fail "second namespace"
for i in 0 1; do
    ip link add name "sw$i" netns "$sw" type veth peer name "pd$i" netns "$pd" ||
        fail "veth pair sw$i/pd$i"
    ip -n "$sw" link set "sw$i" up
    ip -n "$pd" link set "pd$i" up
done
ip -n "$sw" link set lo up
ip -n "$pd" link set lo up

# Each lldpd in its namespace, in the foreground of its own process so that
# its pid is known; LLDP-MED on both (a network device, a phone endpoint).
ip netns exec "$sw" lldpd -d -u "$dir/sw.sock" -M 4 -I sw0,sw1 > "$dir/sw-lldpd.log" 2>&1 &
pids+=($!)
ip netns exec "$pd" lldpd -d -u "$dir/pd.sock" -M 3 -I pd0,pd1 > "$dir/pd-lldpd.log" 2>&1 &
pids+=($!)
S() { ip netns exec "$sw" lldpcli -u "$dir/sw.sock" "$@"; }
P() { ip netns exec "$pd" lldpcli -u "$dir/pd.sock" "$@"; }

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# until SECONDS COMMAND...: true once COMMAND succeeds, false after SECONDS.
until_ok() {
    local end=$(($(now_ms) + $1 * 1000))
    shift
    while ! "$@" > /dev/null 2>&1; do
        [ "$(now_ms)" -lt $end ] || return 1
        sleep 0.1
    done
}
until_ok 10 S show configuration || fail "the switch's lldpd did not start: $(cat "$dir/sw-lldpd.log")"
until_ok 10 P show configuration || fail "the devices' lldpd did not start: $(cat "$dir/pd-lldpd.log")"
for side in S P; do
    $side configure lldp tx-interval 1 > /dev/null || fail "tx-interval"
    $side resume > /dev/null
done

cat > "$dir/s.scn" << 'EOF'
port 0 device class=4 draw=18000
port 1 device class=2 draw=5000
port 2 device class=3 draw=9000
EOF
mkfifo "$dir/in"
# 55 W usable: 30 + 7 + 15.4 W at the start, as classes allocate. Limits are
# power at the port: 25.5 W at a Type 2 device is 30 W there, 12 W at a Type 1
# device (class 2) 14.4 W, with the cable's worst-case loss.
ip netns exec "$sw" "$sim" --socket "$dir/sw.sock" --map 0=sw0 --map 1=sw1 \
    --scenario "$dir/s.scn" --budget 60000 --guard 5000 --enable 0-2 --interval 500 \
    < "$dir/in" > "$dir/sw.out" 2> "$dir/sw.err" &
harness=$!
pids+=($harness)
exec 3> "$dir/in"
cmd() { echo "$*" >&3; }

# The first JSON line of the switch's side that FILTER (a python expression
# over its object d) holds for.
sw_line() {
    python3 -c '
import json, sys
for line in open(sys.argv[1]):
    try:
        d = json.loads(line)
    except ValueError:
        continue
    if eval(sys.argv[2]):
        print(line.strip())
        sys.exit(0)
sys.exit(1)' "$dir/sw.out" "$1"
}
# pd_alloc IF: the allocation the devices' side sees on IF: the 802.3at
# allocated field, else LLDP-MED's power value.
pd_alloc() {
    P -f json show neighbors details | python3 -c '
import json, sys
ifs = json.load(sys.stdin).get("lldp", {}).get("interface", [])
for i in ifs if isinstance(ifs, list) else [ifs]:
    for name, v in i.items():
        if name != sys.argv[1]:
            continue
        power = v.get("port", {}).get("power", {})
        med = v.get("lldp-med", {}).get("poe", {})
        print(power.get("allocated") or med.get("power") or "none")' "$1"
}
pd_view() {
    say "-- the devices' neighbour view ($1):"
    P -f json show neighbors details | python3 -c '
import json, sys
ifs = json.load(sys.stdin).get("lldp", {}).get("interface", [])
for i in ifs if isinstance(ifs, list) else [ifs]:
    for name, v in i.items():
        print("   %s: power %s; lldp-med poe %s" % (name,
              json.dumps(v.get("port", {}).get("power")),
              json.dumps(v.get("lldp-med", {}).get("poe"))))' | while read -r l; do say "$l"; done
}
pd_is() { [ "$(pd_alloc "$1")" = "$2" ]; }
status_is() { # PORT LIMIT_MODE POWER_LIMIT_MW: the simulator's settings
    cmd status
    sleep 0.2
    python3 -c '
import json, sys
last = None
for line in open(sys.argv[1]):
    try:
        d = json.loads(line)
    except ValueError:
        continue
    if "status" in d:
        last = d
p = [r for r in last["status"] if r["port"] == int(sys.argv[2])][0]
sys.exit(0 if p["limit_mode"] == int(sys.argv[3]) and p["power_limit_mw"] == int(sys.argv[4]) else 1)' \
        "$dir/sw.out" "$@"
}
times=()
# request IF WANT LABEL COMMAND...: the request's time until the devices'
# side sees WANT allocated.
request() {
    local ifname=$1 want=$2 label=$3 t0 t1
    shift 3
    t0=$(now_ms)
    P "$@" > /dev/null || fail "lldpcli $*"
    until_ok 10 pd_is "$ifname" "$want" || fail "$ifname: allocated $(pd_alloc "$ifname"), not $want"
    t1=$(now_ms)
    times+=("$label: $((t1 - t0)) ms")
    say "-- $label: granted $want mW in $((t1 - t0)) ms"
}

until_ok 10 sw_line 'd.get("event") == "ready"' || fail "the agent did not start: $(cat "$dir/sw.err")"
until_ok 10 pd_is pd0 30000 || fail "no class allocation advertised on pd0: $(pd_alloc pd0)"
pd_view "before the requests: the class allocation"

request pd0 25500 "802.3at Type 2 request of 25.5 W" configure ports pd0 dot3 power pd supported \
    enabled powerpairs signal class class-4 type 2 source pse priority high requested 25500 allocated 0
until_ok 5 status_is 0 1 30000 || fail "port 0's limit did not follow the request"
sw_line 'd.get("event") == "lldp-granted" and d["port"] == 0 and d["allocated_mw"] == 25500' > /dev/null ||
    fail "no grant event for port 0"
pd_view "after the grant on pd0"

# 55 W less port 2's 15.4 W and port 0's 30 W leaves 9.6 W at port 1: 8 W at
# its device.
request pd1 8000 "LLDP-MED request of 12 W (partial)" configure ports pd1 med power pd source pse \
    priority high value 12000
until_ok 5 status_is 1 1 9600 || fail "port 1's limit is not the partial grant"
ev=$(sw_line 'd.get("event") == "lldp-partial" and d["port"] == 1 and d["allocated_mw"] == 8000') ||
    fail "no partial event for port 1"
say "-- partial grant event: $ev"

cmd disable 2
until_ok 10 pd_is pd1 12000 || fail "pd1 not raised to 12 W after port 2 was disabled: $(pd_alloc pd1)"
until_ok 5 status_is 1 1 14400 || fail "port 1's limit not raised"
ev=$(sw_line 'd.get("event") == "lldp-granted" and d["port"] == 1 and d.get("changed")') ||
    fail "no event for the raise of port 1"
say "-- full grant once port 2 was disabled: $ev"
pd_view "after the full grant on pd1"

request pd0 20000 "changed 802.3at request of 20 W" configure ports pd0 dot3 power pd supported \
    enabled powerpairs signal class class-4 type 2 source pse priority high requested 20000 allocated 0
until_ok 5 status_is 0 1 23600 || fail "port 0's limit did not follow the changed request"

# A controller reset takes every setting; the agent sends its allocations again.
frames_before=$(grep -c '"frame"' "$dir/sw.out")
cmd reset
until_ok 10 sw_line 'd.get("event") == "lldp-resent" and d["port"] == 0' ||
    fail "no resend for port 0 after the reset"
until_ok 10 sw_line 'd.get("event") == "lldp-resent" and d["port"] == 1' ||
    fail "no resend for port 1 after the reset"
until_ok 5 status_is 0 1 23600 || fail "port 0's limit not sent again after the reset"
until_ok 5 status_is 1 1 14400 || fail "port 1's limit not sent again after the reset"
say "-- frames after the reset:"
tail -n +"$((frames_before + 1))" <(grep '"frame"' "$dir/sw.out") | while read -r l; do say "   $l"; done
cmd restore

# The device on pd0 stops sending: its neighbour ages out (TTL 4 s) and
# port 0 goes back to its class limit. pd1's link drops: the same at once.
P configure ports pd0 lldp status rx-only > /dev/null || fail "rx-only"
until_ok 15 status_is 0 0 0 || fail "port 0's limit not restored after ageing out"
ip -n "$pd" link set pd1 down
until_ok 15 status_is 1 0 0 || fail "port 1's limit not restored after its link dropped"
sw_line 'd.get("event") == "lldp-released" and d["port"] == 0' > /dev/null || fail "no release event for port 0"
sw_line 'd.get("event") == "lldp-released" and d["port"] == 1' > /dev/null || fail "no release event for port 1"

exec 3>&-
for _ in $(seq 50); do
    kill -0 "$harness" 2> /dev/null || break
    sleep 0.1
done
wait "$harness"
rc=$?
[ $rc = 0 ] || fail "the agent exited with $rc at the end of its input: $(cat "$dir/sw.err")"

if [ -n "$poed" ] && [ -x "$poed" ]; then
    printf 'lldp = on\nlldpd_socket = %s\nlldp_state = %s\nport 0 name ap interface sw0\n' \
        "$dir/sw.sock" "$dir/lldp-state" > "$dir/poe.conf"
    printf 'port 0 device class=4 draw=18000\nrun port enable 0-3\n' > "$dir/p.scn"
    P configure ports pd0 lldp status rx-and-tx > /dev/null || fail "rx-and-tx"
    ip netns exec "$sw" "$poed" --config "$dir/poe.conf" --sim --scenario "$dir/p.scn" \
        monitor --json --for 30 > "$dir/poed.out" 2> "$dir/poed.err" &
    pids+=($!)
    until_ok 15 pd_is pd0 20000 ||
        fail "poed: pd0 sees $(pd_alloc pd0), not 20000: $(cat "$dir/poed.err" "$dir/poed.out")"
    want="port 0 interface sw0 tlv dot3 requested_mw 20000 allocated_mw 20000 limit_mw 23600"
    until_ok 5 grep -q "^$want" "$dir/lldp-state" ||
        fail "poed's state file: $(cat "$dir/lldp-state" 2>&1)"
    line=$(POE_LLDP_STATE=$dir/lldp-state "$poectl" --sim port status 0 | grep '^LLDP:')
    [ "$line" = "LLDP: port 0 (sw0) dot3 requested 20.0 W, allocated 20.0 W" ] ||
        fail "poectl port status says '$line'"
    say "-- poed with lldp = on: $(grep '"lldp-granted"' "$dir/poed.out" | head -n 1)"
    say "-- poectl port status: $line"
fi

say "-- the frames that set limits (0x16 limit, 0x15 limit mode):"
grep '"frame"' "$dir/sw.out" | while read -r l; do say "   $l"; done
say "-- the agent's events:"
grep '"event":"lldp-' "$dir/sw.out" | while read -r l; do say "   $l"; done
say "-- request to grant, as the devices' side saw it (transmit interval 1 s):"
for t in "${times[@]}"; do say "   $t"; done
say "PASS"
