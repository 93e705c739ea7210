"""The PLC replies and client requests of the real capture, decoded and encoded
again (hex copied from ../shared/captures/s7-1200-hmi-session.pcapng beside the
repository, frame
numbers as tshark shows them; each is the S7CommPlus data between the frame
header 72 VV LL LL and the end frame)."""
import unittest

from sim import replies, requests as rq
from sim.framing import parse_request_header
from sim.wire import Reader

# Frame 8: CreateObject response (return value 0x11, ids 992 and 909, session object).
FRAME_8 = bytes.fromhex(
    "32000004ca000000013611028760870da100000120821f0000a38169001500a3823200170000013a823b00048200"
    "823c00048140823d00048480c040823e00048480c040823f00151b313b36455337203231342d31484533302d3058"
    "4230203b56322e328240001505323b37393382410003000300a200000000")
# Frame 30: GetMultiVariables response, DInt 1, 33, 165, 50, 50 for items 1 to 5.
FRAME_30 = bytes.fromhex("320000054c000000033400010008010200082103000881250400083205000832000000000000")
# Frame 28: GetMultiVariables request of five addresses, without integrity id.
FRAME_28 = bytes.fromhex(
    "310000054c0000000300000398340000000005180032019a7b008149028839000081490288390100814902880d"
    "876800814902880d8769000004e88969001200000000896a001300896b0004000000000000")
# Frame 10: SetMultiVariables echoing attribute 306 on object 992.
FRAME_10 = bytes.fromhex(
    "310000054200000002000003e034000003e0010182320100170000013a823b00048200823c00048140823d0004"
    "8480c040823e00048480c040823f0015008240001505323b3739338241000300030000000004e889690012000000"
    "00896a001300896b0004000000000000")
# Frame 11: its response.
FRAME_11 = bytes.fromhex("32000005420000000234000000000000")


class CaptureTest(unittest.TestCase):
    def test_create_object_reply_reencodes_to_frame_8(self):
        reply = replies.CreateObjectReply.decode(FRAME_8[9:])
        self.assertEqual((reply.return_value, reply.object_ids), (0x11, [992, 909]))
        version = reply.obj.attribute(306)
        self.assertEqual(version.data.get(319).data, "1;6ES7 214-1HE30-0XB0 ;V2.2")
        self.assertEqual(reply.encode(), FRAME_8[9:])

    def test_get_multi_variables_reply_reencodes_to_frame_30(self):
        reply = replies.GetMultiVariablesReply.decode(FRAME_30[9:], with_integrity=False)
        self.assertEqual([v.data for _, v in reply.values], [1, 33, 165, 50, 50])
        self.assertEqual(reply.encode(), FRAME_30[9:])

    def test_set_multi_variables_reply_matches_frame_11(self):
        self.assertEqual(replies.SetMultiVariablesReply().encode(), FRAME_11[9:])

    def test_requests_of_the_capture_parse_and_reencode(self):
        for frame, code in [(FRAME_28, rq.GET_MULTI_VARIABLES), (FRAME_10, rq.SET_MULTI_VARIABLES)]:
            reader = Reader(frame)
            self.assertEqual(parse_request_header(reader).function_code, code)
            request = rq.parse(code, frame[reader.pos:])
            self.assertIsNone(request.integrity)
            self.assertEqual(request.encode(), frame[reader.pos:])
        request = rq.parse(rq.GET_MULTI_VARIABLES, FRAME_28[13:])
        self.assertEqual(str(request.addresses[3]), "0xc9/1037/1000")


if __name__ == "__main__":
    unittest.main()
