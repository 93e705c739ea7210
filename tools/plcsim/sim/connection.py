"""One client connection, from the ISO-on-TCP connection request to the close:
ISO-on-TCP, InitSsl in clear, TLS, then S7CommPlus requests and replies."""
import socket
import struct
import time

from . import framing, handlers, replies, requests as rq, tlslink, tpkt
from .errors import FaultClose, PeerClosed, Violation
from .faults import ConnectionFaults
from .wire import Reader, WireError

NOTIFICATION = bytes.fromhex("331000006a04000000000002010000000000")   # as in the capture
SYSTEM_EVENT_DATA = bytes.fromhex("0000000100000000")
OVERSIZED_TPDU = 32769
FLOOD_RECORD_BYTES = 16000


class Connection:
    def __init__(self, server, sock, index):
        self.server, self.sock, self.index = server, sock, index
        self.faults = ConnectionFaults(server.fault_spec, index)
        self.session = handlers.Session(server.program, server.catalog, self.faults, index,
                                        server.clock)
        self.tls = None
        self.assembler = framing.RequestAssembler()
        self.expected_sequence = 1
        self.integrity = {"A": 0, "B": 0}

    def log(self, text):
        self.server.log(f"connection {self.index}: {text}")

    def debug(self, text):
        if self.server.verbose:
            self.log(text)

    # ------------------------------------------------------------ life cycle
    def run(self):
        try:
            if self.faults.get("silence"):
                self.debug("silent by request")
                while self.sock.recv(65536):
                    pass
                return
            self.iso_connect()
            self.init_ssl()
            self.handshake()
            while True:
                self.receive_record()
        except PeerClosed:
            self.debug("client closed the connection")
        except Violation as exc:
            self.log(f"closing: {exc}")
            if not isinstance(exc, FaultClose):
                self.server.record_violation(str(exc))
        except OSError as exc:
            self.debug(f"socket error: {exc}")
        finally:
            self.server.forget(self.sock)
            try:
                self.sock.close()
            except OSError:
                pass

    def next_payload(self):
        return tpkt.data_payload(tpkt.read_frame(self.sock))

    def send_payload(self, payload):
        self.sock.sendall(tpkt.data_tpdu(payload))

    def iso_connect(self):
        src_ref, params = tpkt.parse_connection_request(tpkt.read_frame(self.sock))
        self.sock.sendall(tpkt.connection_confirm(src_ref, params, 0x0100 + self.index % 0xFF00))
        self.debug("ISO-on-TCP connection confirmed")

    def init_ssl(self):
        payload = self.next_payload()
        self.server.count(rq.INIT_SSL)
        if payload != rq.init_ssl_request():
            raise Violation(f"InitSsl request {payload.hex()} differs from the fixed 26 bytes")
        mode = self.faults.get("initssl", "ok")
        self.debug(f"InitSsl -> {mode}")
        if mode == "none":
            while True:
                self.next_payload()
        self.send_payload(replies.init_ssl_reply(1 << 62 if mode == "error" else 0,
                                                 padding=8 if mode == "long" else 0))

    def handshake(self):
        self.tls = tlslink.TlsLink(self.server.contexts[bool(self.faults.get("tls12_only"))])
        done = False
        while not done:
            record = self.next_payload()
            tlslink.check_single_record(record)
            try:
                done = self.tls.handshake(record)
            finally:
                for out in self.tls.records_out():
                    self.send_payload(out)
        self.debug(f"TLS handshake done ({self.tls.tls.version()}, {self.tls.tls.cipher()[0]})")

    # ------------------------------------------------------------ requests
    def receive_record(self):
        record = self.next_payload()
        if not record:
            return
        tlslink.check_single_record(record)
        for version, data in self.assembler.feed_record(self.tls.decrypt(record)):
            self.on_message(version, data)

    def on_message(self, version, data):
        reader = Reader(data)
        try:
            header = framing.parse_request_header(reader)
        except WireError as exc:
            raise Violation(f"request header too short: {exc}") from exc
        fc = header.function_code
        self.server.count(fc)
        if header.sequence != self.expected_sequence:
            raise Violation(f"{rq.function_name(fc)} sequence number {header.sequence}, "
                            f"expected {self.expected_sequence}")
        self.expected_sequence = 1 if header.sequence == 0xFFFF else header.sequence + 1
        if header.session_id != self.session.session_id:
            raise Violation(f"{rq.function_name(fc)} session id {header.session_id}, "
                            f"expected {self.session.session_id}")
        request = rq.parse(fc, data[reader.pos:])
        if request is not None:
            self.check_integrity(fc, request.integrity)
            if getattr(request, "addresses", None) is not None:
                self.server.count_items(fc, len(request.addresses))
        outcome = self.session.handle(fc, request)
        self.debug(f"#{header.sequence} v{version} {outcome.summary}")
        if outcome.problem:
            self.log(f"refused {rq.function_name(fc)}: {outcome.problem}")
        self.answer(version, header, outcome.reply, self.faults.actions(fc))

    def check_integrity(self, fc, integrity):
        counter = "A" if fc in rq.COUNTER_A_CODES else "B"
        if integrity is None:
            if fc in (rq.GET_MULTI_VARIABLES, rq.GET_VAR_SUBSTREAMED, rq.EXPLORE):
                raise Violation(f"{rq.function_name(fc)} without an integrity id")
            return
        expected = (self.integrity[counter] + 1) & 0xFFFFFFFF
        if integrity != expected:
            raise Violation(f"{rq.function_name(fc)} integrity id {integrity}, expected {expected} "
                            f"(counter {counter})")
        self.integrity[counter] = integrity

    # ------------------------------------------------------------ answers
    def answer(self, version, header, reply, rules):
        if self.faults.get("silence"):
            self.debug("silent by request")
            return
        silence_after = self.faults.get("silence_after")
        if silence_after is not None and self.faults.answered >= silence_after:
            self.debug("silent after the requests answered so far")
            return
        self.faults.answered += 1
        if self.faults.get("delay_ms"):
            time.sleep(self.faults.get("delay_ms") / 1000.0)
        actions = {rule["action"]: rule for rule in rules}
        for name in actions:
            self.debug(f"fault {name}")
        if "drop" in actions:
            return
        if "close" in actions:
            raise FaultClose("closed by fault rule")
        for rule in (actions.get("late"), actions.get("delay")):
            if rule:
                time.sleep(rule["delay_ms"] / 1000.0)
        if "reset" in actions:
            # A close with a zero linger time sends a TCP reset instead of a FIN.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            raise FaultClose("reset by fault rule")
        if "close_notify" in actions:
            for record in self.tls.close_notify():
                self.send_payload(record)
            # The FIN leaves now: a close with requests still unread would send a reset instead.
            self.sock.shutdown(socket.SHUT_WR)
            raise FaultClose("TLS close-notify sent by fault rule")
        self.alter_reply(reply, actions, header)
        if "flood" in actions:
            self.flood(version, actions["flood"])
        for _ in range(actions["notify"].get("n", 1) if "notify" in actions else 0):
            self.send_message(framing.message_writes(version, NOTIFICATION))
        if "system_event" in actions:
            self.send_message(framing.message_writes(framing.SYSTEM_EVENT, SYSTEM_EVENT_DATA))
        fc, seq = header.function_code, header.sequence
        if "wrong_sequence" in actions:
            seq = 1 if seq == 0xFFFF else seq + 1
        if "wrong_function" in actions:
            fc ^= 0x0001
        if "wrong_version" in actions:
            version = 3 if version != 3 else 2
        data = framing.response_header(fc, seq) + reply.encode()
        writes = self.framed(version, data, actions)
        if "close_mid_frame" in actions:
            self.send_message([writes[0][:max(1, len(writes[0]) // 2)]])
            raise FaultClose("closed in the middle of a frame by fault rule")
        if actions.get("oversized", {}).get("kind") == "tpdu":
            self.send_payload(bytes(OVERSIZED_TPDU))
            return
        self.send_message(writes)

    def flood(self, version, rule):
        """Messages that are none of the request's business, as fast as they go,
        for delay_ms: a client must still end its wait at its time-out."""
        other = 1 if version != 1 else 2
        kind = rule["kind"]
        if kind == "refused":
            # A one-byte notification whose end frame is of another version.
            piece = framing.frame(version, b"\x33") + framing.end_frame(other)
        elif kind == "notify":
            piece = b"".join(framing.message_writes(version, NOTIFICATION))
        else:
            # Full frames of one message that has no end while the flood lasts.
            piece = framing.frame(version, b"\x33" * framing.SERVER_MAX_DATA)
        # As many as fill a TLS record: the client then never waits for one.
        batch = piece * max(1, FLOOD_RECORD_BYTES // len(piece))
        until = time.monotonic() + rule["delay_ms"] / 1000.0
        while time.monotonic() < until:
            self.send_message([batch])
        if kind == "endless":
            self.send_message([framing.end_frame(other)])

    def framed(self, version, data, actions):
        kind = actions.get("malformed", {}).get("kind")
        if kind == "truncated":
            data = data[:9 + max(1, (len(data) - 9) // 2)]
        elif kind == "garbage":
            data = data[:9] + b"\xff" * 8
        writes = framing.message_writes(version, data, self.server.frame_size)
        if kind == "marker":
            writes[0] = b"\x71" + writes[0][1:]
        elif kind == "version":
            writes[0] = writes[0][:1] + b"\x05" + writes[0][2:]
        elif kind == "end_first":
            writes.insert(0, framing.end_frame(version))
        elif kind == "mixed_versions":
            half = max(1, len(data) // 2)
            other = 1 if version != 1 else 2
            writes = [framing.frame(version, data[:half]),
                      framing.frame(other, data[half:]) + framing.end_frame(other)]
        if actions.get("oversized", {}).get("kind") == "frame_length":
            padded = data + bytes(max(0, 1979 - len(data)))
            writes = [framing.frame(version, padded[:1979]) + framing.end_frame(version)]
        return writes

    @staticmethod
    def alter_reply(reply, actions, header):
        if "return_value" in actions and hasattr(reply, "return_value"):
            reply.return_value = actions["return_value"]["value"]
        if "error_items" in actions and isinstance(reply, replies.GetMultiVariablesReply):
            chosen = actions["error_items"].get("items", "all")
            hit = [i for i, _ in reply.values if chosen == "all" or i in chosen]
            reply.values = [(i, v) for i, v in reply.values if i not in hit]
            reply.errors = sorted(reply.errors + [(i, handlers.NO_SUCH_ADDRESS) for i in hit])
        kind = actions.get("oversized", {}).get("kind")
        if isinstance(reply, replies.GetMultiVariablesReply) and reply.values:
            item = reply.values[0][0]
            if kind == "array_count":
                reply.values[0] = (item, bytes.fromhex("1002") + bytes.fromhex("8fffffff7f") + b"\x01")
            elif kind == "string_length":
                reply.values[0] = (item, bytes.fromhex("0015") + bytes.fromhex("8fffffff7f") + b"ab")
            elif kind == "item_number":
                count = len(reply.values) + len(reply.errors)
                reply.values.append((count + 1, reply.values[0][1]))
        if kind == "id_count" and isinstance(reply, replies.CreateObjectReply):
            reply.declared_count = 255

    def send_message(self, writes):
        for write in writes:
            for record in self.tls.encrypt(write):
                self.send_payload(record)
