#!/usr/bin/python3
"""A private SNMP agent for the tests: Debian's snmpd on a free UDP port of
127.0.0.1, with its own configuration in a temporary folder.

    snmp_agent.py --table TABLE [--community TEXT] [--dir DIR] [--port-file PATH] [--requests PATH]

TABLE holds the objects the agent serves under the vendor arc, one a line:
"OID TYPE VALUE" (types as snmpd's pass scripts give them: integer, gauge,
counter, timeticks, ipaddress, objectid, string, octet, opaque; octet and
opaque values are hex bytes separated by spaces). It is read on every request,
so a test may rewrite it while the agent runs; with --requests every object
asked of it is appended to that file, one a line. sysDescr.0 comes from snmpd. snmpd reuses a pass
script's answer when the same object is asked twice in a row within 30 s (its
exec cache), so a test that changes an object between two reads of it asks
for another object in between.

The script starts snmpd in the foreground, waits until it answers, writes
--port-file (a printer folder's port.txt naming the agent: raw TCP/IP, SNMP on)
when asked, prints one line "ready PORT PID" and then waits for its standard input to close (a
terminal: for Ctrl-C) or for SIGTERM; then it stops snmpd by its pid and
removes the folder. So a test that dies takes its agent with it. The system's snmpd service and
configuration are never used. The community is a credential: it is written
only into the agent's own configuration file, never printed.

Run as "snmp_agent.py pass TABLE -g OID" it is the pass script snmpd calls.
"""
import argparse
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

SNMPD = "/usr/sbin/snmpd"
ARC = ".1.3.6.1.4.1"  # the agent passes the whole enterprises arc to the table
SYS_DESCR = "Kesh fixture agent"


def pass_main(argv):
    """snmpd's pass protocol: -g OID answers OID, type and value (or nothing)."""
    if len(argv) < 4:
        return 0
    table, requests, mode, oid = argv[0], argv[1], argv[2], argv[3]
    if mode == "-s":
        print("not-writable")
        return 0
    if mode != "-g":
        return 0  # no GETNEXT walk: nothing follows
    if requests != "-":
        try:
            # Every object asked for, so that tests see what was read.
            with open(requests, "a", encoding="utf-8") as log:
                log.write(oid + "\n")
        except OSError:
            pass
    try:
        with open(table, encoding="utf-8") as f:
            for line in f:
                parts = line.split(None, 2)
                if len(parts) == 3 and parts[0] == oid:
                    print(oid)
                    print(parts[1])
                    print(parts[2].rstrip("\n"))
                    return 0
    except OSError:
        pass
    return 0


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ber_length(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def tlv(tag, body):
    return bytes([tag]) + ber_length(len(body)) + body


def probe(port, community):
    """True once the agent answers an SNMPv1 GET of sysDescr.0."""
    oid = bytes([0x2B, 6, 1, 2, 1, 1, 1, 0])
    varbind = tlv(0x30, tlv(0x06, oid) + tlv(0x05, b""))
    pdu = tlv(0xA0, tlv(0x02, b"\x01") + tlv(0x02, b"\x00") + tlv(0x02, b"\x00") + tlv(0x30, varbind))
    message = tlv(0x30, tlv(0x02, b"\x00") + tlv(0x04, community.encode()) + pdu)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.2)
        try:
            s.sendto(message, ("127.0.0.1", port))
            data, _ = s.recvfrom(4096)
            return SYS_DESCR.encode() in data
        except OSError:
            return False


def start(folder, table, community, requests):
    """Starts snmpd on a free port; answers (process, port) or raises."""
    script = os.path.abspath(__file__)
    for attempt in range(5):
        port = free_port()
        conf = os.path.join(folder, "snmpd.conf")
        with open(conf, "w", encoding="utf-8") as f:
            f.write("agentaddress udp:127.0.0.1:%d\n" % port)
            f.write("rocommunity %s 127.0.0.1\n" % community)
            f.write("sysDescr %s\n" % SYS_DESCR)
            f.write("pass %s %s %s pass %s %s\n" % (ARC, sys.executable, script, table, requests or "-"))
        env = dict(os.environ, SNMP_PERSISTENT_DIR=os.path.join(folder, "persist"), MIBS="", MIBDIRS=folder,
                   SNMPCONFPATH=folder, HOME=folder)
        log = open(os.path.join(folder, "snmpd.log"), "wb")
        proc = subprocess.Popen([SNMPD, "-f", "-C", "-c", conf, "-Lf", os.path.join(folder, "snmpd.log")],
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env,
                                start_new_session=True)
        log.close()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and proc.poll() is None:
            if probe(port, community):
                return proc, port
            time.sleep(0.05)
        stop(proc)
    raise RuntimeError("snmpd did not start; see its log in " + folder)


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "pass":
        return pass_main(sys.argv[2:])
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--table", required=True, help="the objects file (read on every request)")
    parser.add_argument("--community", default=os.environ.get("KESH_AGENT_COMMUNITY", "kesh-fixture"),
                        help="read community (default: $KESH_AGENT_COMMUNITY or kesh-fixture)")
    parser.add_argument("--dir", help="folder for the agent's files (default: a new temporary one)")
    parser.add_argument("--port-file", help="writes a printer folder's port.txt that names the agent")
    parser.add_argument("--requests", help="appends every object asked of the table to this file")
    args = parser.parse_args()
    if not os.access(SNMPD, os.X_OK):
        print("snmp_agent: %s is missing (Debian package snmpd)" % SNMPD, file=sys.stderr)
        return 77
    folder = args.dir or tempfile.mkdtemp(prefix="kesh-snmpd-")
    own = not args.dir
    os.makedirs(os.path.join(folder, "persist"), exist_ok=True)
    table = os.path.abspath(args.table)
    def on_term(*_):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, on_term)
    proc = None
    try:
        proc, port = start(folder, table, args.community,
                           os.path.abspath(args.requests) if args.requests else None)
        if args.port_file:
            with open(args.port_file, "w", encoding="utf-8") as f:
                f.write("Name=IP_127.0.0.1\nProtocol=1\nSNMP=1\nAddress=127.0.0.1:%d\nCommunity=%s\n"
                        % (port, args.community))
        print("ready %d %d" % (port, proc.pid), flush=True)
        try:
            if sys.stdin.isatty():
                # Started by hand: until Ctrl-C or a kill.
                while proc.poll() is None:
                    signal.pause()
            else:
                while proc.poll() is None:
                    if not sys.stdin.buffer.read1(4096):
                        break
        except KeyboardInterrupt:
            pass
    except RuntimeError as e:
        print("snmp_agent: %s" % e, file=sys.stderr)
        return 1
    finally:
        if proc:
            stop(proc)
        if own:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
