#!/bin/sh
# poed against the real module in the VM test's guest: snmpd (the AgentX
# master, on the guest's loopback) and poed on /dev/poeDev with the
# simulated MCU behind it. A walk of the MIB, a GET and SETs read back
# through poectl; then poed without write access to the device, whose SETs
# are refused. Run by the guest's /init with poe.ko loaded and the node
# made:   sh vm-snmp-checks.sh POECTL POED DEVICE VMTEST
poectl=${1:-/bin/poectl}
poed=${2:-/bin/poed}
dev=${3:-/dev/poeDev}
vmtest=${4:-/bin/poe_vmtest}
# shellcheck source=scripts/lib/ktap.sh
. "${POE_KTAP:-$(dirname "$0")/../../../scripts/lib/ktap.sh}"
dir=$(mktemp -d)

ok() { ktap_ok "snmp (VM) $1"; }
not_ok() { ktap_not_ok "snmp (VM) $1"; }
snmp() { # tool, args...
    tool=$1
    shift
    MIBS='' MIBDIRS='' "/bin/$tool" -v2c -c private -On -m '' -t 2 -r 1 127.0.0.1:1161 "$@"
}

ip link set lo up || not_ok "loopback up"
if ! "$poectl" --device "$dev" register ";" bringup 9 i2c 0x3c ";" init ";" \
    port enable 0-3 ";" port disable 4-5 > "$dir/setup" 2>&1; then
    not_ok "controller brought up"
    sed 's/^/#   /' "$dir/setup"
fi

cat > "$dir/snmpd.conf" << CONF
agentAddress udp:127.0.0.1:1161
master agentx
agentXSocket $dir/agentx
agentXPerms 0777 0755
rwcommunity private 127.0.0.1
CONF
cat > "$dir/poe.conf" << CONF
product = 9
device = $dev
snmp = on
agentx_socket = $dir/agentx
snmp_state = $dir/state
CONF
SNMP_PERSISTENT_DIR=$dir MIBS='' MIBDIRS='' /bin/snmpd -f -Lf "$dir/snmpd.log" -C -c "$dir/snmpd.conf" &
snmpd_pid=$!
"$poed" --config "$dir/poe.conf" monitor --for 60 > "$dir/poed.out" 2> "$dir/poed.err" &
poed_pid=$!

# agent_up WHAT POED_ERR: a bounded wait for the subagent (each try is
# quick; the bound only ends a run whose agent never comes).
agent_up() {
    tries=0
    until snmp snmpget 1.3.6.1.2.1.105.1.3.1.1.3.1 2> /dev/null | grep -q INTEGER; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ]; then
            not_ok "$1"
            sed 's/^/#   /' "$dir/snmpd.log" "$2" | tail -n 20
            return 1
        fi
        sleep 0.3
    done
    ok "$1"
}
agent_up "the subagent answers through snmpd" "$dir/poed.err"

echo "# snmpbulkwalk -On 1.3.6.1.2.1.105 on the real module"
snmp snmpbulkwalk 1.3.6.1.2.1.105 > "$dir/walk" 2>&1
sed 's/^/#   /' "$dir/walk"
n=$(grep -c '^\.1\.3\.6\.1\.2\.1\.105\.1\.1\.1\.3\.1\.' "$dir/walk")
if [ "$n" = 48 ]; then ok "48 rows of AdminEnable"; else not_ok "48 rows of AdminEnable ($n)"; fi
grep -q '^\.1\.3\.6\.1\.2\.1\.105\.1\.3\.1\.1\.2\.1 = Gauge32: 380$' "$dir/walk" &&
    ok "pethMainPsePower 380 W" || not_ok "pethMainPsePower 380 W"
grep -q '^\.1\.3\.6\.1\.2\.1\.105\.1\.3\.1\.1\.3\.1 = INTEGER: 1$' "$dir/walk" &&
    ok "pethMainPseOperStatus on" || not_ok "pethMainPseOperStatus on"
grep -q '^\.1\.3\.6\.1\.2\.1\.105\.1\.1\.1\.3\.1\.4 = INTEGER: 1$' "$dir/walk" &&
    grep -q '^\.1\.3\.6\.1\.2\.1\.105\.1\.1\.1\.3\.1\.5 = INTEGER: 2$' "$dir/walk" &&
    ok "port 3 enabled, port 4 not" || not_ok "port 3 enabled, port 4 not"

# SETs to the driver, read back through poectl.
snmp snmpset 1.3.6.1.2.1.105.1.1.1.3.1.6 i 1 1.3.6.1.2.1.105.1.1.1.7.1.6 i 1 > "$dir/set" 2>&1 &&
    ok "snmpset AdminEnable and PowerPriority of port 5" ||
    { not_ok "snmpset of port 5"; sed 's/^/#   /' "$dir/set"; }
"$poectl" --device "$dev" port get enable 5 ";" port get priority 5 > "$dir/get" 2>&1
grep -q '^   5  yes$' "$dir/get" && grep -q '^   5         1$' "$dir/get" &&
    ok "poectl reads port 5 enabled at priority 1" ||
    { not_ok "poectl reads port 5 back"; sed 's/^/#   /' "$dir/get"; }
snmp snmpset 1.3.6.1.2.1.105.1.1.1.7.1.6 i 7 > "$dir/set" 2>&1
grep -q wrongValue "$dir/set" && ok "PowerPriority 7: wrongValue" ||
    { not_ok "PowerPriority 7: wrongValue"; sed 's/^/#   /' "$dir/set"; }

# poed as a user who may only read the device (a 0644 node): the agent
# serves the readings, and a SET that would go to the driver is refused
# with notWritable, nothing sent.
kill "$poed_pid" 2> /dev/null
wait "$poed_pid" 2> /dev/null
mode=$(stat -c %a "$dev")
chmod 0644 "$dev"
chmod 0755 "$dir"
mkdir "$dir/ro"
sed "s|^snmp_state = .*|snmp_state = $dir/ro/state|" "$dir/poe.conf" > "$dir/ro/poe.conf"
chown -R 1000:1000 "$dir/ro"
SNMP_PERSISTENT_DIR=$dir/ro "$vmtest" as-user "$poed" --config "$dir/ro/poe.conf" monitor --for 60 \
    > "$dir/ro/poed.out" 2> "$dir/ro/poed.err" &
poed_pid=$!
if agent_up "poed without write access serves the MIB" "$dir/ro/poed.err"; then
    snmp snmpset 1.3.6.1.2.1.105.1.1.1.3.1.6 i 2 > "$dir/set" 2>&1
    grep -q notWritable "$dir/set" && ok "AdminEnable without write access: notWritable" ||
        { not_ok "AdminEnable without write access: notWritable"; sed 's/^/#   /' "$dir/set"; }
    grep -q "refused: no write access to the control device" "$dir/ro/poed.err" &&
        ok "poed says why: no write access to the control device" ||
        { not_ok "poed's reason for the refusal"; sed 's/^/#   /' "$dir/ro/poed.err" | tail -n 5; }
    "$poectl" --device "$dev" port get enable 5 > "$dir/get" 2>&1
    grep -q '^   5  yes$' "$dir/get" && ok "poectl reads port 5 still enabled" ||
        { not_ok "port 5 after the refused SET"; sed 's/^/#   /' "$dir/get"; }
fi
chmod "$mode" "$dev"

kill "$poed_pid" "$snmpd_pid" 2> /dev/null
wait "$poed_pid" "$snmpd_pid" 2> /dev/null
rm -rf "$dir"
ktap_finish
