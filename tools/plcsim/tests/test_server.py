"""A whole connection against the simulator: set-up, reads, browse, the strict
checks on what a client sends, and the fault switches."""
import json
import os
import re
import signal
import socket
import ssl
import struct
import subprocess
import sys
import time
import unittest

from sim import framing, objects, pvalue as pv, program, replies, requests as rq, tpkt
from sim.errors import PeerClosed
from sim.handlers import expected_filter
from sim.server import ControlChannel, Server
from sim.wire import Reader
from tests.client import CONNECTION_REQUEST, Client, walk

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
CONFORMANCE = program.load(os.path.join(ROOT, "programs", "conformance.json"))
DB = lambda n: 0x8A0E0000 + n  # noqa: E731
# A started simulator answers in well under a second; a busy build machine needs more.
COMMAND_TIMEOUT = 30


def values_of(reply):
    return dict(reply.values)


class ServerCase(unittest.TestCase):
    faults = {}

    @classmethod
    def setUpClass(cls):
        cls.server = Server(CONFORMANCE, faults=cls.faults, frame_size=500)
        cls.server.log = lambda text: None
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def client(self):
        c = Client(self.server.address, timeout=3)
        self.addCleanup(c.close)
        return c

    def assertClosed(self, c):
        with self.assertRaises((PeerClosed, ConnectionResetError, ssl.SSLError)):
            c.read_tpdu()


class SessionTest(ServerCase):
    def test_connection_set_up(self):
        c = self.client()
        confirm = c.iso_connect()
        self.assertEqual(confirm[1], 0xD0)
        self.assertTrue(confirm.endswith(b"\xc2\x10" + tpkt.CALLED_TSAP))
        self.assertEqual(c.init_ssl().hex(), "7201000f" "32000005b300000000" "30" "00" "00000000" "72010000")
        c.handshake()
        self.assertEqual(c.tls.version(), "TLSv1.3")
        reply = c.setup()
        self.assertEqual(len(reply.object_ids), 2)
        self.assertEqual(reply.obj.attribute(306).data.get(319).data, CONFORMANCE.identification)
        self.assertEqual(c.set_reply.hex(), "34" "00" "00" "00000000")
        self.assertEqual(c.protection.hex(), "34" "00" "00" "0004" "03" "01" "00000000")

    def test_limits_type_information_and_typed_values(self):
        c = self.client().connect()
        c.setup()
        got = values_of(c.read([rq.ItemAddress(201, 1037, [1000]), rq.ItemAddress(201, 1037, [1001]),
                                rq.ItemAddress(DB(2), 2550, [1])]))
        self.assertEqual(got[1], pv.Value(pv.DINT, 16))
        self.assertEqual(got[3].type, pv.RID)
        alltypes = next(b for b in CONFORMANCE.blocks if b.name == "AllTypes").type.by_name
        names = ["T_INT", "T_STRING", "T_WSTRING", "T_DTL", "T_BOOL", "T_LREAL", "T_CHAR", "Hidden_VOID"]
        reply = c.read([rq.ItemAddress(DB(1), 2550, [alltypes[n].lid]) for n in names])
        got = values_of(reply)
        self.assertEqual(got[1], pv.Value(pv.INT, -12345))
        self.assertEqual(got[2], pv.Value(pv.USINT, [10, 3, 97, 98, 99] + [0] * 7, pv.ARRAY))
        self.assertEqual(got[3], pv.Value(pv.WSTRING, "Grüße €"))
        self.assertEqual(got[4].data.struct_id, 0x02000043)
        self.assertEqual(got[5], pv.Value(pv.BOOL, 1))
        self.assertEqual(got[6], pv.Value(pv.LREAL, 1e300))
        self.assertEqual(got[7], pv.Value(pv.USINT, 65))
        self.assertEqual(got[8], pv.Value(pv.NULL))

    def test_unknown_addresses_and_failing_type_information_give_error_items(self):
        c = self.client().connect()
        c.setup()
        reply = c.read([rq.ItemAddress(DB(7), 2550, [1]), rq.ItemAddress(DB(6), 2550, [1]),
                        rq.ItemAddress(DB(999), 2550, [2]), rq.ItemAddress(80, 3736, [2]),
                        rq.ItemAddress(80, 2550, [2]), rq.ItemAddress(201, 1037, [1002])])
        self.assertEqual([i for i, _ in reply.values], [1, 4])
        self.assertEqual([i for i, _ in reply.errors], [2, 3, 5, 6])

    def test_browse_lists_blocks_and_types_that_flatten(self):
        c = self.client().connect()
        c.setup()
        listed = c.explore(3, [233], [expected_filter()]).objects
        blocks = [o for o in listed if o.class_id == 2574 and o.relation_id >> 16 == 0x8A0E
                  and o.attribute(233) is not None and o.attribute(233).type == pv.WSTRING]
        self.assertEqual([o.attribute(233).data for o in blocks], [b.name for b in CONFORMANCE.blocks])
        self.assertGreater(len(listed), len(blocks))          # decoys a client must leave out
        container = c.explore(537).objects[0]
        self.assertEqual((container.relation_id, container.class_id), (537, 534))
        types = {o.relation_id: o for o in container.children}
        tags = walk(types, DB(0x110002 - 0xE0000), "Shapes", [])
        self.assertEqual(tags[0][:2], ("Shapes.Negative[-2]", [2, 0]))
        addresses = [rq.ItemAddress(DB(2), 2550, lids) for _, lids, _ in tags[:16]]
        self.assertEqual(len(c.read(addresses).values), 16)

    def test_refusals_answer_with_non_zero_return_values(self):
        c = self.client().connect()
        c.setup()
        self.assertNotEqual(c.explore(3, [233]).return_value, 0)          # no filter
        self.assertNotEqual(c.explore(99).return_value, 0)
        body = rq.GetMultiVariables([rq.ItemAddress(201, 1037, [1000])] * 17, c.next_integrity()).encode()
        reply = replies.GetMultiVariablesReply.decode(c.exchange(rq.GET_MULTI_VARIABLES, body), True)
        self.assertNotEqual(reply.return_value, 0)

    def test_changed_session_version_echo_is_refused(self):
        c = self.client().connect()
        session = rq.CreateObject(285, pv.Value(pv.UDINT, 0), objects.Obj(211, 287))
        created = replies.CreateObjectReply.decode(c.exchange(rq.CREATE_OBJECT, session.encode(), 1))
        c.session_id = created.object_ids[0]
        version = created.obj.attribute(306)
        version.data.members = [(k, pv.Value(pv.WSTRING, "") if k == 319 else v)
                                for k, v in version.data.members]      # as the capture's HMI did
        body = rq.SetMultiVariables(c.session_id, [306], [pv.encode(version)]).encode()
        self.assertNotEqual(c.exchange(rq.SET_MULTI_VARIABLES, body)[1], 0)

    def test_replies_are_split_into_frames(self):
        c = self.client().connect()
        c.setup()
        c.send_request(rq.EXPLORE, rq.Explore(537, integrity=c.next_integrity()).encode())
        frames, buffered = [], b""
        while not frames or frames[-1] != 0:
            buffered += c.read_plain()
            while len(buffered) >= 4 and len(buffered) >= 4 + struct.unpack(">H", buffered[2:4])[0]:
                length = struct.unpack(">H", buffered[2:4])[0]
                frames.append(length)
                buffered = buffered[4 + length:]
        self.assertGreater(len(frames), 3)
        self.assertTrue(all(n == 500 for n in frames[:-2]))


class StrictTest(ServerCase):
    """Every rule break closes the connection."""

    def ready(self):
        c = self.client().connect()
        c.setup()
        return c

    def test_wrong_called_tsap(self):
        c = self.client()
        c.sock.sendall(CONNECTION_REQUEST[:-3] + b"XYZ")
        self.assertClosed(c)

    def test_altered_init_ssl(self):
        c = self.client()
        c.iso_connect()
        c.send_tpdu(rq.init_ssl_request()[:-5] + b"\x01" + rq.init_ssl_request()[-4:])
        self.assertClosed(c)

    def test_two_records_in_one_tpdu(self):
        c = self.ready()
        c.tls.write(framing.frame(2, b"\x31"))
        c.tls.write(framing.end_frame(2))
        c.send_tpdu(c.outgoing.read())
        self.assertClosed(c)

    def test_breaking_requests(self):
        def oversized_frame(c):
            c.write(framing.frame(2, bytes(988)) + framing.end_frame(2))

        def end_frame_alone(c):
            data = struct.pack(">BHHHHI", 0x31, 0, rq.GET_MULTI_VARIABLES, 0, 4, c.session_id)
            c.write(framing.frame(2, data))
            c.write(framing.end_frame(2))

        def body(c, fc, payload, **kw):
            c.send_request(fc, payload, **kw)

        address = [rq.ItemAddress(201, 1037, [1000])]
        cases = {
            "data frame over 987 bytes": oversized_frame,
            "end frame in its own TPDU": end_frame_alone,
            "sequence number skipped": lambda c: body(c, rq.GET_MULTI_VARIABLES, rq.GetMultiVariables(
                address, c.next_integrity()).encode(), sequence=9),
            "session id of the set-up": lambda c: body(c, rq.GET_MULTI_VARIABLES, rq.GetMultiVariables(
                address, c.next_integrity()).encode(), session_id=288),
            "integrity id skipped": lambda c: body(c, rq.GET_MULTI_VARIABLES, rq.GetMultiVariables(
                address, c.next_integrity() + 1).encode()),
            "integrity id missing": lambda c: body(c, rq.GET_MULTI_VARIABLES, rq.GetMultiVariables(
                address).encode()),
            "altered ObjectQualifier": lambda c: body(c, rq.GET_MULTI_VARIABLES, rq.GetMultiVariables(
                address, c.next_integrity()).encode().replace(rq.OBJECT_QUALIFIER[:4], b"\x00\x00\x04\xe9")),
            "reserved header bytes": lambda c: c.write(framing.frame(2, struct.pack(
                ">BHHHHI", 0x31, 1, rq.GET_MULTI_VARIABLES, 0, 4, c.session_id)) + framing.end_frame(2)),
        }
        for name, send in cases.items():
            with self.subTest(name):
                c = self.ready()
                send(c)
                self.assertClosed(c)


class FaultTest(unittest.TestCase):
    """Each test runs its own server with one fault spec."""

    def start_server(self, spec, prog=CONFORMANCE, **options):
        server = Server(prog, faults=spec, **options)
        server.log = lambda text: None
        server.start()
        self.addCleanup(server.stop)
        return server

    def client_of(self, server):
        c = Client(server.address, timeout=2)
        self.addCleanup(c.close)
        return c

    def serve(self, spec, prog=CONFORMANCE, **options):
        return self.client_of(self.start_server(spec, prog, **options))

    @staticmethod
    def request_session(c):
        c.send_request(rq.CREATE_OBJECT, rq.CreateObject(
            285, pv.Value(pv.UDINT, 0), objects.Obj(211, 287)).encode(), 1)

    def test_init_ssl_replies(self):
        for mode, length, value in (("error", 31, 1 << 62), ("long", 31, 0)):
            with self.subTest(mode):
                c = self.serve({"initssl": mode})
                c.iso_connect()
                reply = c.init_ssl()
                self.assertEqual(len(reply), length)
                self.assertEqual(Reader(reply, 14).vlq(), value)
                self.assertEqual(reply[-4:], framing.end_frame(1))
        c = self.serve({"initssl": "none"})
        c.iso_connect()
        c.sock.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            c.init_ssl()

    def test_tls12_only_server_fails_a_tls13_client(self):
        c = self.serve({"tls12_only": True})
        c.iso_connect()
        c.init_ssl()
        with self.assertRaises((ssl.SSLError, PeerClosed)):
            c.handshake()

    def test_silence(self):
        c = self.serve({"silence": True})
        c.sock.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            c.iso_connect()

    def test_notification_and_system_event_come_before_the_response(self):
        c = self.serve({"rules": [{"action": "notify", "when": "GetVarSubStreamed", "n": 2},
                                  {"action": "system_event", "when": "GetVarSubStreamed"}]})
        c.connect()
        c.exchange(rq.CREATE_OBJECT, rq.CreateObject(285, pv.Value(pv.UDINT, 0),
                                                     objects.Obj(211, 287)).encode(), 1)
        c.session_id = 0x3E0
        c.send_request(rq.GET_VAR_SUBSTREAMED, rq.GetVarSubStreamed(0x3E0, 1842, c.next_integrity()).encode())
        kinds = [(v, d[0]) for v, d in (c.receive() for _ in range(4))]
        self.assertEqual(kinds, [(2, 0x33), (2, 0x33), (0xFE, 0), (2, 0x32)])

    def test_reply_alterations(self):
        limits = [rq.ItemAddress(201, 1037, [1000]), rq.ItemAddress(201, 1037, [1001])]
        cases = [
            ({"max_read": {"type": "UDInt", "value": 5}, "max_write": -1},
             lambda r: self.assertEqual([v for _, v in r.values], [pv.Value(pv.UDINT, 5), pv.Value(pv.DINT, -1)])),
            ({"rules": [{"action": "error_items", "items": [2]}]},
             lambda r: self.assertEqual(([i for i, _ in r.values], [i for i, _ in r.errors]), ([1], [2]))),
            ({"rules": [{"action": "return_value", "value": 0x1234}]},
             lambda r: self.assertEqual(r.return_value, 0x1234)),
            ({"rules": [{"action": "oversized", "kind": "item_number"}]},
             lambda r: self.assertEqual([i for i, _ in r.values], [1, 2, 3])),
        ]
        for spec, check in cases:
            with self.subTest(spec=spec):
                spec = dict(spec)
                if "rules" in spec:
                    spec["rules"] = [dict(r, when="GetMultiVariables") for r in spec["rules"]]
                c = self.serve(spec).connect()
                c.setup()
                check(c.read(limits))

    def test_a_member_flagged_read_error_fails_wherever_it_stands(self):
        doc = {"identification": "x", "datablocks": [{"number": 1, "name": "DB1", "members": [
            {"name": "Good", "type": "Int", "value": 7},
            {"name": "Bad", "type": "Int", "value": 8, "read_error": True},
            {"name": "BadArray", "type": "Array[0..1] of Real", "read_error": True}]}]}
        good, bad = rq.ItemAddress(DB(1), 2550, [2]), rq.ItemAddress(DB(1), 2550, [3])
        bad_element, bad_array = rq.ItemAddress(DB(1), 2550, [4, 1]), rq.ItemAddress(DB(1), 2550, [4])
        c = self.serve({}, program.from_dict(doc)).connect()
        c.setup()
        for addresses, errors in (([bad, good], [1]), ([good, good, bad], [3]), ([bad], [1]),
                                  ([good, bad_element, bad_array], [2, 3])):
            with self.subTest(errors=errors):
                reply = c.read(addresses)
                self.assertEqual([i for i, _ in reply.errors], errors)
                self.assertEqual([v for _, v in reply.values], [pv.Value(pv.INT, 7)] * (len(addresses) - len(errors)))

    def test_protection_level(self):
        c = self.serve({"protection_level": 4}).connect()
        c.setup()
        self.assertEqual(c.protection[3:6], b"\x00\x04\x04")

    def test_wrong_sequence_and_function(self):
        for action, field in (("wrong_sequence", 4), ("wrong_function", 2)):
            with self.subTest(action):
                c = self.serve({"rules": [{"action": action, "when": "CreateObject"}]}).connect()
                self.request_session(c)
                _, data = c.receive()
                sent = struct.pack(">BHHHH", 0x32, 0, rq.CREATE_OBJECT, 0, 1)
                self.assertNotEqual(data[:9], sent)
                self.assertEqual(data[:field + 1][:field], sent[:field])

    def test_faults_set_later_reach_an_open_connection(self):
        server = self.start_server({})
        c = self.client_of(server).connect()
        c.setup()
        limit = [rq.ItemAddress(201, 1037, [1000])]
        self.assertEqual(len(c.read(limit).values), 1)
        server.set_faults({"rules": [{"action": "error_items", "when": "GetMultiVariables", "count": 0}]})
        self.assertEqual(len(c.read(limit).errors), 1)
        server.set_faults({"silence": True})
        c.sock.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            c.read(limit)

    def test_silence_after_and_close_mid_frame(self):
        c = self.serve({"silence_after": 3}).connect()
        c.setup()
        c.sock.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            c.read([rq.ItemAddress(201, 1037, [1000])])
        c = self.serve({"rules": [{"action": "close_mid_frame", "when": "CreateObject"}]}).connect()
        self.request_session(c)
        with self.assertRaises((PeerClosed, AssertionError, ssl.SSLError)):
            c.receive()

    def test_reset_ends_the_connection_with_a_tcp_reset(self):
        c = self.serve({"rules": [{"action": "reset", "when": "CreateObject"}]}).connect()
        self.request_session(c)
        with self.assertRaises(ConnectionResetError):
            c.sock.settimeout(5)
            while c.sock.recv(65536):
                pass

    def test_close_notify_ends_the_tls_session_after_the_delay_then_the_connection(self):
        server = self.start_server({"rules": [{"action": "late", "when": "CreateObject", "delay_ms": 300},
                                              {"action": "close_notify", "when": "CreateObject"}]})
        c = self.client_of(server).connect()
        asked = time.monotonic()
        self.request_session(c)
        self.request_session(c)                     # left unread: the close must not turn into a reset
        self.assertEqual(c.read_plain(), b"")       # what a read gives after the peer's close-notify
        self.assertGreaterEqual(time.monotonic() - asked, 0.3)
        c.tls.unwrap()                              # done at once only with the PLC's alert read
        self.assertEqual(c.sock.recv(65536), b"")   # a FIN, not a reset
        self.assertEqual(server.violations(), [])

    def test_a_small_receive_buffer_stalls_a_client_the_plc_does_not_read(self):
        c = self.serve({"rules": [{"action": "late", "when": "CreateObject", "delay_ms": 60000}]},
                       recv_buffer=2048).connect()
        self.request_session(c)
        c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
        c.sock.setblocking(False)
        pushed = 0
        with self.assertRaises(BlockingIOError):
            while pushed < 1 << 20:
                pushed += c.sock.send(bytes(1024))
        # Kernel defaults take well over 100 KiB before a send blocks.
        self.assertLess(pushed, 32 * 1024)

    def test_violations_list_broken_rules_but_not_closes_by_fault_rule(self):
        server = self.start_server({"rules": [{"action": "close", "when": "CreateObject"}]})
        control = ControlChannel(server)
        self.addCleanup(control.listener.close)

        def closed_after(send):
            # The reason is on the list before the connection closes, so the order is known.
            c = self.client_of(server)
            send(c)
            with self.assertRaises(PeerClosed):
                while True:
                    c.read_tpdu()       # session tickets may come first

        closed_after(lambda c: c.sock.sendall(b"\x04\x00\x00\x07"))
        closed_after(lambda c: (c.iso_connect(), c.send_tpdu(rq.init_ssl_request()[:-1] + b"\x01")))
        closed_after(lambda c: self.request_session(c.connect()))
        violations = control.command("violations")
        self.assertEqual(len(violations), 2, violations)
        self.assertIn("bad TPKT header 04000007", violations[0])
        self.assertIn("InitSsl request", violations[1])
        self.assertEqual(control.command("reset"), {"ok": True})
        self.assertEqual(control.command("violations"), [])

    def test_oversized_tpdu(self):
        c = self.serve({"rules": [{"action": "oversized", "kind": "tpdu"}]}).connect()
        self.request_session(c)
        sizes = [len(c.read_tpdu()) for _ in range(3)]      # session tickets may come first
        self.assertIn(32769, sizes)


class CommandLineTest(unittest.TestCase):
    def start(self, *args):
        proc = subprocess.Popen([sys.executable, os.path.join(ROOT, "plcsim.py"), *args],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        return proc

    def test_first_line_is_the_address_and_counters_come_at_exit(self):
        proc = self.start("--program", os.path.join(ROOT, "programs", "demo.json"),
                          "--port", "0", "--control-port", "0")
        address = proc.stdout.readline().strip()
        self.assertRegex(address, r"^127\.0\.0\.1:\d+$")
        control = re.fullmatch(r"control (127\.0\.0\.1:\d+)", proc.stdout.readline().strip()).group(1)
        c = Client(address).connect()
        c.setup()
        c.read([rq.ItemAddress(201, 1037, [1000]), rq.ItemAddress(201, 1037, [1001])])
        c.close()
        host, port = control.split(":")
        with socket.create_connection((host, int(port))) as sock, sock.makefile("rw") as stream:
            stream.write("counters\n")
            stream.flush()
            counts = json.loads(stream.readline())
            self.assertEqual(counts["GetMultiVariables"], 1)
            stream.write("items GetMultiVariables\n")
            stream.flush()
            self.assertEqual(json.loads(stream.readline()), [2])
            stream.write("violations\n")
            stream.flush()
            self.assertEqual(json.loads(stream.readline()), [])
            stream.write('faults {"silence": 3}\n')
            stream.flush()
            self.assertIn("error", json.loads(stream.readline()))
        proc.send_signal(signal.SIGTERM)
        out, _ = proc.communicate(timeout=COMMAND_TIMEOUT)
        self.assertEqual(proc.returncode, 0)
        last = out.strip().splitlines()[-1]
        self.assertEqual(json.loads(last.split(" ", 1)[1]), {
            "CreateObject": 1, "GetMultiVariables": 1, "GetVarSubStreamed": 1, "InitSsl": 1,
            "SetMultiVariables": 1, "connections": 1})

    def test_bad_program_or_faults_exit_with_a_message(self):
        for args, message in (
                (["--program", os.path.join(HERE, "missing.json")], "cannot read"),
                (["--program", os.path.join(ROOT, "programs", "demo.json"), "--faults", "{\"x\": 1}"],
                 "unknown fault switch"),
                (["--program", os.path.join(ROOT, "programs", "demo.json"), "--recv-buffer", "0"],
                 "--recv-buffer must be 1 to")):
            proc = self.start(*args)
            out, err = proc.communicate(timeout=COMMAND_TIMEOUT)
            self.assertEqual((proc.returncode, out), (2, ""))
            self.assertIn(message, err)

    def test_a_port_in_use_exits_with_one_line(self):
        demo = os.path.join(ROOT, "programs", "demo.json")
        with socket.create_server(("127.0.0.1", 0)) as taken:
            port = str(taken.getsockname()[1])
            for args in (["--port", port], ["--port", "0", "--control-port", port]):
                with self.subTest(args=args):
                    proc = self.start("--program", demo, *args)
                    out, err = proc.communicate(timeout=COMMAND_TIMEOUT)
                    self.assertEqual(proc.returncode, 2)
                    self.assertNotIn("Traceback", err)
                    self.assertEqual(len(err.strip().splitlines()), 1, err)
                    self.assertRegex(err, rf"^plcsim: cannot listen on 127\.0\.0\.1:{port}: ")


if __name__ == "__main__":
    unittest.main()
