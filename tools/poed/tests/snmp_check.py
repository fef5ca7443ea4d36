#!/usr/bin/env python3
"""poed's SNMP agent against Debian's snmpd and snmptrapd.

Starts snmpd (AgentX master on a unix socket in the test's own directory,
SNMP on a loopback port) and snmptrapd, both unprivileged, then poed on the
simulator with the demo switch and scripted events, and checks through
snmpbulkwalk, snmpget and snmpset (numeric OIDs):
  - every column of the three tables against the demo switch's state;
  - SETs of AdminEnable, PowerPriority and UsageThreshold, read back through
    SNMP and through poectl's commands chained after the monitor, and the
    SNMP errors of refused values;
  - the port on/off and usage notifications the scenario causes, each once;
  - no Counter32 going back across a scripted controller reset and a restart
    of the agent with its state file.
Usage: snmp_check.py POED DEMO_SCENARIO
"""
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

POED, DEMO = sys.argv[1], sys.argv[2]
MIB = "1.3.6.1.2.1.105"
PORT_ENTRY = MIB + ".1.1.1"
MAIN_ENTRY = MIB + ".1.3.1.1"
CONTROL_ENTRY = MIB + ".1.4.1.1"
# Bounds of the waits for a daemon or an agent to come up (not timing
# assertions: a slow machine only waits longer, up to these).
START_TRIES = 100
TRY_PAUSE = 0.1

failures = []
daemons = []


def check(ok, what):
    print(("ok - " if ok else "not ok - ") + what)
    if not ok:
        failures.append(what)


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


tmp = tempfile.mkdtemp(prefix="poed-snmp-")
os.chmod(tmp, 0o755)
snmp_port = free_udp_port()
trap_port = free_udp_port()
agentx = os.path.join(tmp, "agentx")
env = dict(os.environ, MIBS="", MIBDIRS="")
# Unprivileged: as root, the daemons drop to nobody once their sockets are open.
drop = []
if os.geteuid() == 0:
    drop = ["-u", str(pwd.getpwnam("nobody").pw_uid), "-g", str(pwd.getpwnam("nobody").pw_gid)]


def start(name, argv):
    log = open(os.path.join(tmp, name + ".log"), "w")
    p = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, env=env)
    daemons.append(p)
    return p


def stop_all():
    for p in daemons:
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
    daemons.clear()


def snmp(tool, *args, community="public"):
    r = subprocess.run([tool, "-v2c", "-c", community, "-On", "-m", "", "-t", "2", "-r", "1",
                        "127.0.0.1:%d" % snmp_port] + list(args),
                       capture_output=True, text=True, env=env)
    return r.returncode, r.stdout + r.stderr


def walk():
    rc, out = snmp("snmpbulkwalk", MIB)
    values = {}
    for line in out.splitlines():
        m = re.match(r"^(\.[0-9.]+) = (\w+): ?(.*)$", line)
        if m:
            values[m.group(1)] = (m.group(2), m.group(3))
        elif re.match(r'^\.[0-9.]+ = ""$', line):  # an empty string has no type word
            values[line.split()[0]] = ("STRING", "")
    return rc, out, values


def number(values, oid):
    v = values.get("." + oid)
    return None if v is None else int(v[1].split()[0])


def port_oid(column, port):  # port: the driver's port, from 0
    return "%s.%d.1.%d" % (PORT_ENTRY, column, port + 1)


def wait_for(pred, what, tries=START_TRIES):
    for _ in range(tries):
        if pred():
            return True
        time.sleep(TRY_PAUSE)
    check(False, what)
    return False


def write(name, text):
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def start_poed(name, scenario, seconds, conf, chained=()):
    log = open(os.path.join(tmp, name + ".out"), "w")
    err = open(os.path.join(tmp, name + ".err"), "w")
    argv = [POED, "--config", conf, "--sim", "--scenario", scenario, "monitor", "--for",
            str(seconds), "--interval", "1"] + list(chained)
    return subprocess.Popen(argv, stdout=log, stderr=err, env=env)


def finish_poed(p, name):
    try:
        rc = p.wait(timeout=120)
    except subprocess.TimeoutExpired:
        p.kill()
        rc = p.wait()
    out = open(os.path.join(tmp, name + ".out")).read()
    err = open(os.path.join(tmp, name + ".err")).read()
    return rc, out, err


def agent_up():
    rc, out = snmp("snmpget", MAIN_ENTRY + ".3.1")
    return rc == 0 and "INTEGER" in out


try:
    write("snmpd.conf",
          "agentAddress udp:127.0.0.1:%d\nmaster agentx\nagentXSocket %s\nagentXPerms 0777 0755\n"
          "rocommunity public 127.0.0.1\nrwcommunity private 127.0.0.1\n"
          "trap2sink 127.0.0.1:%d public\n" % (snmp_port, agentx, trap_port))
    write("snmptrapd.conf", "disableAuthorization yes\n")
    traps_log = os.path.join(tmp, "traps.log")
    start("snmptrapd", ["/usr/sbin/snmptrapd", "-f", "-On", "-Lf", traps_log, "-C", "-c",
                        os.path.join(tmp, "snmptrapd.conf"), "-p", os.path.join(tmp, "trapd.pid")]
          + drop + ["udp:127.0.0.1:%d" % trap_port])
    snmpd = start("snmpd", ["/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c",
                            os.path.join(tmp, "snmpd.conf"), "-p", os.path.join(tmp, "snmpd.pid")]
                  + drop)
    wait_for(lambda: os.path.exists(agentx), "snmpd made its AgentX socket")

    state = os.path.join(tmp, "snmp-state")
    conf = write("poe.conf", "product = 9\nsnmp = on\nagentx_socket = %s\nsnmp_state = %s\n"
                 "usage_threshold = 20\n" % (agentx, state))
    # The demo switch, then: a 2 W device on port 6 (on), the load of port 2
    # up by 2.1 W (consumption 77.2 W, over 20 % of the 380 W budget), back
    # down, port 6 unplugged (off), and the controller silent at the end.
    demo = open(DEMO).read()
    scenario = write("run1.scn", demo +
                     "\nat 10s plug 6 class=2 draw=2000\n"
                     "at 13s overload 2 draw=15000\n"
                     "at 18s overload 2 draw=12900\n"
                     "at 22s unplug 6\n"
                     "at 25s link-down\n"
                     "at 28s link-up\n")
    poed = start_poed("run1", scenario, 31, conf,
                      [";", "port", "get", "priority", "0-5", ";", "port", "get", "enable", "16-20"])
    wait_for(agent_up, "the subagent answers through snmpd")

    # The demo switch as a manager sees it.
    rc, transcript, v = walk()
    print("# snmpbulkwalk -v2c -c public -On 127.0.0.1:PORT " + MIB)
    print(transcript, end="")
    check(rc == 0 and len(v) == 48 * 11 + 6 + 5,
          "the walk gives 11 columns of 48 ports, the class of 6 and 5 scalars")

    # Every column against the demo switch: ports 0-15 enabled; devices on
    # 0, 1, 2, 3, 5, 8 delivering; 9 in fault (overload); 12 denied.
    delivering = {0: 4, 1: 4, 2: 3, 3: 2, 5: 1, 8: 0}
    cols_ok = {c: True for c in range(3, 15)}
    for p in range(48):
        want = {3: 1 if p < 16 else 2, 4: 2, 5: 1,
                6: 3 if p in delivering else 4 if p == 9 else 2 if p < 16 else 1,
                7: 1 if p < 2 else 3,
                8: 0, 11: 0, 12: 1 if p == 12 else 0, 13: 3 if p == 9 else 0, 14: 0}
        for c, w in want.items():
            if number(v, port_oid(c, p)) != w:
                cols_ok[c] = False
                print("#   port %d column %d: %s, want %d" % (p, c, v.get("." + port_oid(c, p)), w))
        if v.get("." + port_oid(9, p)) != ("STRING", ""):
            cols_ok[9] = False
        cls = v.get("." + port_oid(10, p))
        if (cls is None) != (p not in delivering) or (cls and int(cls[1]) != delivering[p] + 1):
            cols_ok[10] = False
    for c, ok in cols_ok.items():
        check(ok, "pethPsePortTable column %d holds the demo switch's values" % c)
    check(number(v, MAIN_ENTRY + ".2.1") == 380, "pethMainPsePower is the 380 W budget")
    check(number(v, MAIN_ENTRY + ".3.1") == 1, "pethMainPseOperStatus is on")
    check(number(v, MAIN_ENTRY + ".4.1") == 73, "pethMainPseConsumptionPower is 73 W")
    check(number(v, MAIN_ENTRY + ".5.1") == 20, "pethMainPseUsageThreshold is poe.conf's 20")
    check(number(v, CONTROL_ENTRY + ".2.1") == 1, "notifications are on")
    rc, out = snmp("snmpget", port_oid(6, 9), port_oid(13, 9))
    check(rc == 0 and "INTEGER: 4" in out and "Counter32: 3" in out,
          "snmpget: port 9 in fault with 3 overloads")
    rc, out = snmp("snmpget", port_oid(10, 12))
    check("No Such Instance" in out, "snmpget: no class for the denied port 12")

    # SETs that the agent takes: the next GET shows them at once.
    rc, out = snmp("snmpset", port_oid(3, 19), "i", "1", port_oid(7, 4), "i", "1",
                   port_oid(9, 4), "s", "camera lobby", community="private")
    check(rc == 0, "snmpset of AdminEnable, PowerPriority and Type: " + out.strip())
    rc, out = snmp("snmpget", port_oid(3, 19), port_oid(7, 4), port_oid(9, 4))
    check(out.count("INTEGER: 1") == 2 and 'STRING: "camera lobby"' in out,
          "snmpget shows the SETs before the next poll")
    rc, out = snmp("snmpset", MAIN_ENTRY + ".5.1", "i", "50", community="private")
    check(rc == 0, "snmpset UsageThreshold 50")
    rc, out = snmp("snmpset", MAIN_ENTRY + ".5.1", "i", "20", community="private")
    check(rc == 0 and number(walk()[2], MAIN_ENTRY + ".5.1") == 20, "and back to 20")

    # Refused SETs, with their errors; nothing of a refused SET is done.
    refused = [
        ("AdminEnable 3", [port_oid(3, 20), "i", "3"], "wrongValue"),
        ("PowerPriority 4", [port_oid(7, 5), "i", "4"], "wrongValue"),
        ("PowerPriority 0", [port_oid(7, 5), "i", "0"], "wrongValue"),
        ("UsageThreshold 100", [MAIN_ENTRY + ".5.1", "i", "100"], "wrongValue"),
        ("UsageThreshold 0", [MAIN_ENTRY + ".5.1", "i", "0"], "wrongValue"),
        ("AdminEnable as a string", [port_oid(3, 20), "s", "1"], "wrongType"),
        ("Type of 256 bytes", [port_oid(9, 1), "s", "x" * 256], "wrongLength"),
        ("DetectionStatus", [port_oid(6, 1), "i", "1"], "notWritable"),
        ("PowerPairs", [port_oid(5, 1), "i", "2"], "notWritable"),
        ("pethMainPsePower", [MAIN_ENTRY + ".2.1", "u", "100"], "notWritable"),
        ("port 49", [port_oid(3, 48), "i", "1"], "noCreation"),
        ("AdminEnable of port 20 with a bad priority beside it",
         [port_oid(3, 20), "i", "1", port_oid(7, 20), "i", "9"], "wrongValue"),
    ]
    for what, args, error in refused:
        rc, out = snmp("snmpset", *args, community="private")
        check(rc != 0 and error in out, "refused: %s gives %s (%s)" % (what, error,
                                                                        out.strip().splitlines()[-1]))
    rc, out = snmp("snmpget", port_oid(3, 20), port_oid(7, 5))
    check("INTEGER: 2" in out and "INTEGER: 3" in out,
          "the refused SETs changed nothing (port 20 off, port 5 low)")
    rc, out = snmp("snmpset", port_oid(3, 20), "i", "1", community="public")
    check(rc != 0, "no SET with the read-only community")

    # The scenario's plug, load and unplug; then the controller goes silent
    # for a while.
    wait_for(lambda: number(walk()[2], MAIN_ENTRY + ".3.1") == 3 or poed.poll() is not None,
             "pethMainPseOperStatus turns faulty when the controller stops answering",
             tries=10 * START_TRIES)
    v = walk()[2]
    check(number(v, MAIN_ENTRY + ".3.1") == 3, "pethMainPseOperStatus faulty after link-down")
    check(number(v, port_oid(8, 6)) == 1, "the unplug counted in port 6's MPSAbsentCounter")
    rc, out = snmp("snmpset", port_oid(7, 6), "i", "2", community="private")
    check(rc != 0 and "commitFailed" in out, "a SET the controller does not take: commitFailed")
    rc, out, err = finish_poed(poed, "run1")
    check(rc == 0, "poed ran its time and ended with 0 (%d)" % rc)
    check(re.search(r"poed: snmp: set \.1\.3\.6\.1\.2\.1\.105\.1\.1\.1\.7\.1\.7 = 2 failed: \S", err)
          is not None, "the commitFailed's reason is in the log")
    # Through poectl, on the same simulated switch after the monitor.
    prio = dict(re.findall(r"^\s+(\d+)\s+(\d+)$", out.split("Port  Priority")[-1].split("Port  Enabled")[0],
                           re.M))
    check(prio.get("4") == "1" and prio.get("5") == "0",
          "poectl port get priority: port 4 at code 1 (critical), port 5 untouched")
    enabled = dict(re.findall(r"^\s+(\d+)\s+(yes|no)$", out.split("Port  Enabled")[-1], re.M))
    check(enabled.get("19") == "yes" and enabled.get("20") == "no",
          "poectl port get enable: port 19 on, port 20 still off")
    check("usage_threshold 20" in open(state).read(), "the threshold is in the state file")

    # The notifications, each once.
    time.sleep(1)
    traps = open(traps_log).read()
    print("# snmptrapd received:")
    print(traps, end="")
    def count(pattern):
        return len(re.findall(pattern, traps))
    on_off = r"\.1\.3\.6\.1\.6\.3\.1\.1\.4\.1\.0 = OID: \.1\.3\.6\.1\.2\.1\.105\.0\.1\s+\.1\.3\.6\.1\.2\.1\.105\.1\.1\.1\.6\.1\.7 = INTEGER: %d"
    check(count(on_off % 3) == 1, "one pethPsePortOnOffNotification of port 6 delivering")
    check(count(on_off % 2) == 1, "one pethPsePortOnOffNotification of port 6 searching again")
    check(count(r"OID: \.1\.3\.6\.1\.2\.1\.105\.0\.1\b") == 2, "no other port notification")
    check(count(r"OID: \.1\.3\.6\.1\.2\.1\.105\.0\.2\s+\.1\.3\.6\.1\.2\.1\.105\.1\.3\.1\.1\.4\.1 = Gauge32: 77")
          == 1, "one pethMainPowerUsageOnNotification at 77 W")
    check(count(r"OID: \.1\.3\.6\.1\.2\.1\.105\.0\.3\s+\.1\.3\.6\.1\.2\.1\.105\.1\.3\.1\.1\.4\.1 = Gauge32: 75")
          == 1, "one pethMainPowerUsageOffNotification at 75 W")
    check(count(r"OID: \.1\.3\.6\.1\.2\.1\.105\.0\.[23]\b") == 2, "no other usage notification")

    # Counters across a scripted controller reset and a restart of the agent.
    state2 = os.path.join(tmp, "snmp-state-2")
    conf2 = write("poe2.conf", "product = 9\nsnmp = on\nagentx_socket = %s\nsnmp_state = %s\n"
                  % (agentx, state2))
    scenario2 = write("run2.scn", demo + "\nat 6s reset\n")
    counters = [8, 11, 12, 13, 14]

    def counter_values():
        v = walk()[2]
        return {(c, p): number(v, port_oid(c, p)) for c in counters for p in range(48)}

    poed = start_poed("run2", scenario2, 12, conf2)
    wait_for(agent_up, "the subagent of the reset run answers")
    before = counter_values()
    check(before[(13, 9)] == 3 and before[(12, 12)] == 1, "before the reset: 3 overloads, 1 denial")
    # After the reset every port is off.
    wait_for(lambda: number(walk()[2], port_oid(3, 0)) == 2 or poed.poll() is not None,
             "the reset shows: port 0 disabled", tries=10 * START_TRIES)
    after = counter_values()
    back = [k for k in before if after[k] is None or after[k] < before[k]]
    check(not back, "no Counter32 went back across the controller reset %s" % back)
    finish_poed(poed, "run2")
    # A fresh agent on a fresh switch, with the state file: the totals go on.
    poed = start_poed("run3", scenario2, 3, conf2)
    wait_for(agent_up, "the restarted subagent answers")
    again = counter_values()
    back = [k for k in after if again[k] is None or again[k] < after[k]]
    check(not back, "no Counter32 went back across the agent's restart %s" % back)
    check(again[(13, 9)] == 6, "the new controller's 3 overloads add to the 3 kept (%s)" % again[(13, 9)])
    finish_poed(poed, "run3")
finally:
    stop_all()
    if failures:
        for name in sorted(os.listdir(tmp)):
            if name.endswith((".log", ".err")):
                print("# --- %s" % name)
                print(open(os.path.join(tmp, name), errors="replace").read()[-3000:])
    shutil.rmtree(tmp, ignore_errors=True)

print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
