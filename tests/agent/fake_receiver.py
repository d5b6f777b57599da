#!/usr/bin/python3
"""A stand-in SNMPv3 notification receiver for the agent tests: it answers the agent's
engine ID discovery in a way the test chooses and logs every datagram it gets.

fake_receiver.py PORT MODE LOGFILE
MODE: "silent" (never answers), "empty" (reports a zero-length engine ID) or an engine ID in hex.
LOGFILE gets "ready" once the socket is bound, then one line per datagram:
"probe", "inform engine=<hex> user=<name>" or "other".
Standard library only, so the tests do not depend on an SNMP package.
"""
import re
import signal
import socket
import sys
import time

SEQUENCE, INTEGER, OCTET_STRING, OBJECT_ID, COUNTER32, REPORT = 0x30, 0x02, 0x04, 0x06, 0x41, 0xA8
USM_STATS_UNKNOWN_ENGINE_IDS = (1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0)


def tlv(tag, body):
    if len(body) < 0x80:
        return bytes([tag, len(body)]) + body
    size = len(body).to_bytes((len(body).bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(size)]) + size + body


def integer(value, tag=INTEGER):
    # Shortest two's complement form; request-ids may be negative.
    length = (value + (value < 0)).bit_length() // 8 + 1
    return tlv(tag, value.to_bytes(length, "big", signed=True))


def object_id(arcs):
    body = bytes([40 * arcs[0] + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        while arc > 0x7F:
            arc >>= 7
            chunk.insert(0, 0x80 | arc & 0x7F)
        body += bytes(chunk)
    return tlv(OBJECT_ID, body)


def read_tlv(data, pos=0):
    """Returns (tag, body, end); raises ValueError on anything truncated or odd."""
    if pos + 2 > len(data):
        raise ValueError("truncated")
    tag, length = data[pos], data[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7F
        if not 0 < count <= 4 or pos + count > len(data):
            raise ValueError("bad length")
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    if pos + length > len(data):
        raise ValueError("truncated")
    return tag, data[pos:pos + length], pos + length


def fields(data, *tags):
    """Bodies of the leading elements of a constructed value; None accepts any tag."""
    bodies, pos = [], 0
    for tag in tags:
        got, body, pos = read_tlv(data, pos)
        if tag is not None and got != tag:
            raise ValueError("unexpected tag")
        bodies.append(body)
    return bodies


def to_int(body):
    if not body:
        raise ValueError("empty integer")
    return int.from_bytes(body, "big", signed=True)


def parse(datagram):
    """Returns (msgID, engine ID, user name, request-id); request-id is None unless a probe."""
    tag, message, end = read_tlv(datagram)
    if tag != SEQUENCE or end != len(datagram):
        raise ValueError("not a message")
    version, header, security, scoped = fields(message, INTEGER, SEQUENCE, OCTET_STRING, None)
    if to_int(version) != 3:
        raise ValueError("not SNMPv3")
    msg_id, _, flags, _ = fields(header, INTEGER, INTEGER, OCTET_STRING, INTEGER)
    usm, = fields(security, SEQUENCE)
    engine, _, _, user, _, _ = fields(usm, OCTET_STRING, INTEGER, INTEGER,
                                      OCTET_STRING, OCTET_STRING, OCTET_STRING)
    if len(flags) != 1:
        raise ValueError("bad msgFlags")
    if flags[0] & 1 or (engine and user):
        return to_int(msg_id), engine, user, None
    # Unauthenticated, so the scoped PDU is plain text and holds the request-id to echo.
    _, _, pdu = fields(scoped, OCTET_STRING, OCTET_STRING, None)
    request_id, = fields(pdu, INTEGER)
    return to_int(msg_id), engine, user, to_int(request_id)


def report(msg_id, request_id, engine, engine_time, probes):
    varbind = tlv(SEQUENCE, object_id(USM_STATS_UNKNOWN_ENGINE_IDS) + integer(probes, COUNTER32))
    pdu = tlv(REPORT, integer(request_id) + integer(0) + integer(0) + tlv(SEQUENCE, varbind))
    scoped = tlv(SEQUENCE, tlv(OCTET_STRING, engine) + tlv(OCTET_STRING, b"") + pdu)
    usm = tlv(SEQUENCE, tlv(OCTET_STRING, engine) + integer(1) + integer(engine_time)
              + tlv(OCTET_STRING, b"") * 3)
    header = tlv(SEQUENCE, integer(msg_id) + integer(65507) + tlv(OCTET_STRING, b"\x00")
                 + integer(3))
    return tlv(SEQUENCE, integer(3) + header + tlv(OCTET_STRING, usm) + scoped)


def printable(name):
    # One datagram must stay one log line, whatever bytes the user name holds.
    return "".join(chr(b) if 0x21 <= b < 0x7F else "\\x%02x" % b for b in name)


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: fake_receiver.py PORT silent|empty|HEX_ENGINE_ID LOGFILE")
    port, mode, log_path = int(argv[1]), argv[2], argv[3]
    if mode == "silent":
        engine = None
    elif mode == "empty":
        engine = b""
    elif re.fullmatch(r"(?:[0-9a-fA-F]{2}){5,32}", mode):
        engine = bytes.fromhex(mode)
    else:
        sys.exit("MODE must be silent, empty or a 5 to 32 byte engine ID in hex")

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    started = time.monotonic()
    probes = 0
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock, open(log_path, "a") as log:
        def note(line):
            log.write(line + "\n")
            log.flush()

        sock.bind(("127.0.0.1", port))
        note("ready")
        while True:
            datagram, sender = sock.recvfrom(65535)
            try:
                msg_id, their_engine, user, request_id = parse(datagram)
            except ValueError:
                note("other")
                continue
            if request_id is None:
                note(f"inform engine={their_engine.hex()} user={printable(user)}")
                continue
            probes += 1
            note("probe")
            if engine is not None:
                uptime = int(time.monotonic() - started)
                sock.sendto(report(msg_id, request_id, engine, uptime, probes), sender)


if __name__ == "__main__":
    main(sys.argv)
