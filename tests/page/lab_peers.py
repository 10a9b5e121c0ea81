"""Answers of one device of a test LAN, run inside that device's network namespace.

The argument is a JSON object naming the services to offer:
  "dns":     {"ptr": {name: target}, "a": {name: address}} on 127.0.0.1:53 (the private
             resolver of the program under test); other names get NXDOMAIN
  "netbios": {"name": ..., "group": ..., "mac": "00:11:..."} node status answers on UDP 137
  "snmp":    {"name": ..., "descr": ...} sysName.0 and sysDescr.0 on UDP 161
  "mdns":    name: a PTR answer naming it (".local" appended) on UDP 5353
  "tcp":     [port, ...] listening TCP ports
Prints "READY" once every socket is bound and serves until its standard input closes.
"""
import json
import os
import select
import socket
import struct
import sys
import threading


def encode_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        raw = label.encode("utf-8")
        out += bytes([len(raw)]) + raw
    return out + b"\0"


def question_end(msg):
    """Offset after the first question's name, type and class."""
    i = 12
    while i < len(msg) and msg[i] != 0:
        i += 1 + msg[i]
    return i + 5


def read_qname(msg):
    labels, i = [], 12
    while i < len(msg) and msg[i] != 0:
        labels.append(msg[i + 1:i + 1 + msg[i]].decode("utf-8", "replace"))
        i += 1 + msg[i]
    qtype = struct.unpack(">H", msg[i + 1:i + 3])[0]
    return ".".join(labels).lower(), qtype


def dns_answer(cfg, msg):
    name, qtype = read_qname(msg)
    question = msg[12:question_end(msg)]
    answers = []
    if qtype == 12 and name in cfg.get("ptr", {}):
        answers.append((12, encode_name(cfg["ptr"][name])))
    if qtype == 1 and name in cfg.get("a", {}):
        answers.append((1, socket.inet_aton(cfg["a"][name])))
    known = name in cfg.get("ptr", {}) or name in cfg.get("a", {})
    flags = 0x8180 | (0 if known else 3)
    out = msg[:2] + struct.pack(">HHHHH", flags, 1, len(answers), 0, 0) + question
    for rtype, rdata in answers:
        out += b"\xc0\x0c" + struct.pack(">HHIH", rtype, 1, 60, len(rdata)) + rdata
    return out


def netbios_answer(cfg, msg):
    names = [(cfg["name"], 0x00, 0x0400), (cfg.get("group", "WORKGROUP"), 0x00, 0x8400),
             (cfg["name"], 0x20, 0x0400)]
    table = bytes([len(names)])
    for n, kind, flags in names:
        table += n.encode("latin-1")[:15].ljust(15, b" ") + bytes([kind]) + struct.pack(">H", flags)
    table += bytes(int(x, 16) for x in cfg["mac"].split(":")) + bytes(40)
    out = msg[:2] + struct.pack(">HHHHH", 0x8400, 0, 1, 0, 0)
    out += b"\x20" + b"CK" + b"A" * 30 + b"\0" + struct.pack(">HHIH", 0x21, 1, 0, len(table)) + table
    return out


def ber(tag, value):
    n = len(value)
    if n < 128:
        head = bytes([n])
    elif n < 256:
        head = bytes([0x81, n])
    else:
        head = bytes([0x82]) + struct.pack(">H", n)
    return bytes([tag]) + head + value


def oid(text):
    arcs = [int(a) for a in text.split(".")]
    out = bytes([arcs[0] * 40 + arcs[1]])
    for a in arcs[2:]:
        chunk = [a & 0x7F]
        a >>= 7
        while a:
            chunk.append(0x80 | (a & 0x7F))
            a >>= 7
        out += bytes(reversed(chunk))
    return out


def snmp_answer(cfg, msg):
    binds = b""
    for o, text in (("1.3.6.1.2.1.1.5.0", cfg["name"]), ("1.3.6.1.2.1.1.1.0", cfg["descr"])):
        binds += ber(0x30, ber(0x06, oid(o)) + ber(0x04, text.encode("utf-8")))
    pdu = ber(0x02, b"\x01") + ber(0x02, b"\x00") + ber(0x02, b"\x00") + ber(0x30, binds)
    return ber(0x30, ber(0x02, b"\x01") + ber(0x04, b"public") + ber(0xA2, pdu))


def mdns_answer(name, msg):
    rdata = encode_name(name + ".local")
    out = msg[:2] + struct.pack(">HHHHH", 0x8400, 1, 1, 0, 0) + msg[12:question_end(msg)]
    return out + b"\xc0\x0c" + struct.pack(">HHIH", 12, 1, 120, len(rdata)) + rdata


def serve_udp(sock, answer):
    while True:
        msg, peer = sock.recvfrom(4096)
        try:
            sock.sendto(answer(msg), peer)
        except Exception as e:  # a malformed question gets no answer
            print("no answer:", e, file=sys.stderr, flush=True)


def udp(addr, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((addr, port))
    return s


def main():
    cfg = json.loads(sys.argv[1])
    services = []
    if "dns" in cfg:
        services.append((udp("127.0.0.1", 53), lambda m: dns_answer(cfg["dns"], m)))
    if "netbios" in cfg:
        services.append((udp("0.0.0.0", 137), lambda m: netbios_answer(cfg["netbios"], m)))
    if "snmp" in cfg:
        services.append((udp("0.0.0.0", 161), lambda m: snmp_answer(cfg["snmp"], m)))
    if "mdns" in cfg:
        services.append((udp("0.0.0.0", 5353), lambda m: mdns_answer(cfg["mdns"], m)))
    listeners = []
    for port in cfg.get("tcp", []):
        t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        t.bind(("0.0.0.0", port))
        t.listen(64)
        listeners.append(t)
    for sock, answer in services:
        threading.Thread(target=serve_udp, args=(sock, answer), daemon=True).start()
    print("READY", flush=True)
    # Connections are completed by the kernel from the backlog; they are taken and closed so
    # the backlog never fills.
    while True:
        ready, _, _ = select.select(listeners + [sys.stdin], [], [])
        for r in ready:
            if r is sys.stdin:
                if not os.read(sys.stdin.fileno(), 1024):
                    return
            else:
                conn, _ = r.accept()
                conn.close()


main()
