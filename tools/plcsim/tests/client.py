"""A minimal client for the tests: TCP, ISO-on-TCP, InitSsl, TLS 1.3 with one
record per TPDU, and S7CommPlus exchanges. Written for the tests only."""
import socket
import ssl
import struct

from sim import datatypes, framing, replies, requests as rq, tlslink, tpkt
from sim.wire import Reader

CONNECTION_REQUEST = bytes.fromhex("03000024 1fe0 0000 0001 00 c0010a c1020600 c210") + tpkt.CALLED_TSAP


class Client:
    def __init__(self, address, timeout=5.0):
        host, port = address.rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=timeout)
        self.tls = None
        self.sequence = 0
        self.session_id = 288
        self.integrity_b = 0
        self.pending = b""

    def close(self):
        self.sock.close()

    # ---------------------------------------------------------- transport
    def send_tpdu(self, payload):
        self.sock.sendall(tpkt.data_tpdu(payload))

    def read_tpdu(self):
        return tpkt.data_payload(tpkt.read_frame(self.sock))

    def iso_connect(self, request=CONNECTION_REQUEST):
        self.sock.sendall(request)
        return tpkt.read_frame(self.sock)

    def init_ssl(self):
        self.send_tpdu(rq.init_ssl_request())
        return self.read_tpdu()

    def handshake(self, minimum=ssl.TLSVersion.TLSv1_3):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname, ctx.verify_mode = False, ssl.CERT_NONE
        ctx.minimum_version = minimum
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = ctx.wrap_bio(self.incoming, self.outgoing)
        while True:
            try:
                self.tls.do_handshake()
                done = True
            except ssl.SSLWantReadError:
                done = False
            self.flush()
            if done:
                return
            self.incoming.write(self.read_tpdu())

    def flush(self):
        self.pending += self.outgoing.read()
        records, self.pending = tlslink.split_records(self.pending)
        for record in records:
            self.send_tpdu(record)

    def write(self, data):
        self.tls.write(data)
        self.flush()

    def read_plain(self):
        while True:
            try:
                return self.tls.read(65536)
            except ssl.SSLWantReadError:
                self.incoming.write(self.read_tpdu())

    def connect(self):
        self.iso_connect()
        self.init_ssl()
        self.handshake()
        return self

    # ---------------------------------------------------------- messages
    def send_request(self, function_code, body, version=2, session_id=None, sequence=None):
        self.sequence = sequence if sequence is not None else self.sequence % 0xFFFF + 1
        sid = self.session_id if session_id is None else session_id
        data = struct.pack(">BHHHHI", 0x31, 0, function_code, 0, self.sequence, sid) + body
        for write in framing.message_writes(version, data, framing.CLIENT_MAX_DATA):
            self.write(write)

    def receive(self):
        """(version, data) of the next whole message."""
        data, version = b"", None
        buffered = self.__dict__.setdefault("buffered", b"")
        while True:
            while len(buffered) >= 4:
                marker, ver, length = struct.unpack(">BBH", buffered[:4])
                assert marker == 0x72, f"bad marker {marker}"
                if len(buffered) < 4 + length:
                    break
                chunk, buffered = buffered[4:4 + length], buffered[4 + length:]
                if length == 0:
                    self.buffered = buffered
                    return version, data
                data += chunk
                version = ver
            buffered += self.read_plain()

    def exchange(self, function_code, body, version=2):
        self.send_request(function_code, body, version)
        version, data = self.receive()
        reader = Reader(data)
        opcode, _, fc, _, seq = reader.u8(), reader.u16(), reader.u16(), reader.u16(), reader.u16()
        assert (opcode, fc, seq) == (0x32, function_code, self.sequence), (opcode, fc, seq)
        return data[9:]

    def next_integrity(self):
        self.integrity_b += 1
        return self.integrity_b

    # ---------------------------------------------------------- set-up
    def setup(self):
        from sim import objects, pvalue
        session = objects.Obj(211, 287, attributes=[(300, pvalue.Value(pvalue.RID, 0x01C9C380))],
                              children=[objects.Obj(211, 255)])
        body = rq.CreateObject(285, pvalue.Value(pvalue.UDINT, 0), session).encode()
        reply = replies.CreateObjectReply.decode(self.exchange(rq.CREATE_OBJECT, body, version=1))
        self.session_id = reply.object_ids[0]
        echo = pvalue.encode(reply.obj.attribute(306))
        body = rq.SetMultiVariables(self.session_id, [306], [echo]).encode()
        self.set_reply = self.exchange(rq.SET_MULTI_VARIABLES, body)
        body = rq.GetVarSubStreamed(self.session_id, 1842, self.next_integrity()).encode()
        self.protection = self.exchange(rq.GET_VAR_SUBSTREAMED, body)
        return reply

    def read(self, addresses):
        body = rq.GetMultiVariables(addresses, self.next_integrity()).encode()
        return replies.GetMultiVariablesReply.decode(self.exchange(rq.GET_MULTI_VARIABLES, body), True)

    def explore(self, explore_id, attributes=(), filters=()):
        body = rq.Explore(explore_id, attribute_ids=list(attributes), filters=list(filters),
                          integrity=self.next_integrity()).encode()
        return replies.ExploreReply.decode(self.exchange(rq.EXPLORE, body))


def walk(types, type_rid, prefix, lids, depth=0):
    """Flattens a type description into (name, LID path, softdatatype) the way
    a browsing client does; used to check the descriptions the PLC sends."""
    desc = types.get(type_rid)
    if desc is None or depth >= 64:
        return []
    out = []
    for vt, name in zip(desc.vartypes or [], desc.varnames or []):
        member, path = f"{prefix}.{name}", lids + [vt.lid]
        kind, off = vt.kind, vt.offset
        if kind in (3, 10, 6, 13):
            elements = [(f"[{off['array_lower_bound'] + i}]", i) for i in range(off["array_count"])]
        elif kind in (4, 11, 7, 14, 0):
            counts = [off[f"dim_count{k}"] for k in range(6)]
            n = max(1, sum(1 for c in counts if c))
            idx, e, elements = [0] * 6, 0, []
            for _ in range(off["array_count"]):
                text = ",".join(str(off[f"dim_lower_bound{k}"] + idx[k]) for k in range(n - 1, -1, -1))
                elements.append((f"[{text}]", e))
                idx[0] += 1
                if vt.softdatatype == 40 and counts[0] and idx[0] == counts[0] and counts[0] % 8:
                    e += 8 - counts[0] % 8
                for k in range(5):
                    if counts[k] and idx[k] == counts[k]:
                        idx[k], idx[k + 1] = 0, idx[k + 1] + 1
                e += 1
        else:
            elements = None
        is_struct = kind in (0, 5, 6, 7, 12, 13, 14, 15)
        if elements is None:
            if is_struct:
                out += walk(types, off["struct_relation_id"], member, path, depth + 1)
            elif vt.softdatatype in datatypes.BROWSABLE:
                out.append((member, path, vt.softdatatype))
            continue
        for suffix, e in elements:
            if is_struct:
                out += walk(types, off["struct_relation_id"], member + suffix, path + [e, 1], depth + 1)
            elif vt.softdatatype in datatypes.BROWSABLE:
                out.append((member + suffix, path + [e], vt.softdatatype))
    return out
