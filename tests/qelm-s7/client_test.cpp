// The client against the simulated PLC on loopback: connect, browse, read,
// and the PLC's misbehaviour around them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "alloc_probe.h"
#include "codec/value_codec.h"
#include "core/client.h"
#include "hex.h"
#include "plcsim_fixture.h"

using qelm_test::PlcSim;

// Runs the qelm S7 client against a simulated PLC (PlcSim) on loopback and checks the status and
// state of each public call: connect, the data-block and tag browse, reads, and the PLC's
// misbehaviour, which is set up by JSON fault rules given to the simulator. Most tests use the
// ClientConformance fixture, which connects in SetUp and then resets the simulator's request
// counters, so the counters count only the test's own requests by name. Browsing runs in order:
// qelm_s7_browse_datablocks yields entries whose rid and type_info_rid qelm_s7_browse_tags then
// needs, and the type set it fetches is cached per connection. The function declared with C
// linkage here takes host, port, block and tag names and fills a REAL value and the identification
// text, returning 0 on success.
extern "C" int qelm_test_read_real_by_name(const char* host, uint16_t port, const char* block_name,
                                           const char* tag_name, float* value, char* info, size_t info_size);

namespace {

// Timeout for calls expected to succeed, long enough not to fail on a slow machine.
constexpr uint32_t kTimeoutMs = 5000;
// Timeout for connect attempts expected to fail or time out, so those tests end quickly.
constexpr uint32_t kShortTimeoutMs = 400;
// Identification the conformance program reports, compared byte for byte with
// qelm_s7_get_plc_info, spaces included.
const char* const kConformanceIdentification = "1;QELM-SIM CONFORMANCE ;V1.0";

// Lets Client free through qelm_s7_client_free instead of delete.
struct ClientDeleter {
    void operator()(qelm_s7_client* c) const { qelm_s7_client_free(c); }
};
using Client = std::unique_ptr<qelm_s7_client, ClientDeleter>;

// A null from qelm_s7_client_new gives an empty Client, and unique_ptr never passes null to the
// deleter.
Client newClient() { return Client(qelm_s7_client_new()); }

// Path of the bundled conformance program that most tests run the simulator with.
std::string conformance() { return qelm_test::plcsimProgram("conformance.json"); }

// Every layer released and nothing left of the connection.
void expectIdle(const qelm_s7_client* c) {
    EXPECT_EQ(c->state.load(), QELM_S7_STATE_IDLE);
    EXPECT_EQ(c->socket, nullptr);
    EXPECT_EQ(c->transport, nullptr);
    EXPECT_EQ(c->channel, nullptr);
    EXPECT_EQ(c->session, nullptr);
    // The host string is released too, so a failed connect keeps no address of the PLC.
    EXPECT_EQ(c->host, nullptr);
    // A cleared valid flag means the cached type set of browse_tags is gone and the next browse
    // asks the PLC again.
    EXPECT_EQ(c->cache.valid, 0);
}

std::string encodeHex(const qelm_s7_value* value) {
    // The buffer is sized by the value's own encoded size; a size of zero marks a value that
    // cannot be encoded.
    std::vector<uint8_t> bytes(qelm_s7_value_encoded_size(value));
    qelm_s7_buf buf{bytes.data(), bytes.data() + bytes.size()};
    // Checking empty first keeps encode away from a zero-length buffer, and a failure gives a
    // marker text so the comparison reports it readably.
    if (bytes.empty() || qelm_s7_value_encode(&buf, value) != 0) return "(not encodable)";
    std::string text = qelm_test::toHex(bytes);
    // Drops any spaces between bytes, so that "00 10" compares as "0010".
    std::erase(text, ' ');
    return text;
}

// Owns what the browse entries hand out.
struct Browse {
    // Zero-initialised so the destructor can free it even when the browse call failed or never
    // ran.
    qelm_s7_datablock_list blocks{};
    std::vector<qelm_s7_tag_list> tags;
    ~Browse() {
        // Each tag list was pushed empty before its browse call, so lists left empty by a failed
        // browse are freed here too.
        for (auto& t : tags) qelm_s7_tag_list_free(&t);
        qelm_s7_datablock_list_free(&blocks);
    }
};

// Reads items in chunks of the limit; the values' encodings in item order.
std::vector<std::string> readAll(qelm_s7_client* c, const std::vector<const qelm_s7_item_address*>& items) {
    int32_t limit = 0;
    // Chunks follow the limit the client learned at connect, which the expected request count in
    // the caller must match.
    EXPECT_EQ(qelm_s7_get_max_read_vars(c, &limit), QELM_S7_OK);
    std::vector<std::string> out;
    for (size_t first = 0; first < items.size(); first += static_cast<size_t>(limit)) {
        // The last chunk takes only what is left; with 40 items and a limit of 16 the chunks are
        // 16, 16 and 8.
        const auto count = static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(limit), items.size() - first));
        qelm_s7_value** values = nullptr;
        const qelm_s7_status status = qelm_s7_read_vars(c, items.data() + first, count, &values);
        EXPECT_EQ(status, QELM_S7_OK) << "chunk at " << first;
        // On a failed chunk the values so far are returned, and the caller's size check then
        // reports the shortfall.
        if (status != QELM_S7_OK) return out;
        for (uint32_t i = 0; i < count; ++i) {
            out.push_back(encodeHex(values[i]));
            // The caller owns every value and the array holding them, freed separately: each value
            // first, then the array.
            qelm_s7_value_free(values[i]);
        }
        qelm_s7_free(values);
    }
    return out;
}

qelm_s7_item_address limitAddress() {
    // Tests that read this address expect the DInt 16, the same number connect reports as the read
    // limit; every caller pairs it with qelm_s7_item_address_clear.
    qelm_s7_item_address a{201, 1037, nullptr, 0};
    qelm_s7_item_address_push_lid(&a, 1000);
    return a;
}

// A port on loopback that nobody listens on.
uint16_t closedPort() {
    // The address is zero-initialised, so the port is zero and bind lets the kernel choose a free
    // one.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname reads back the chosen port; the socket never listens, and closing it leaves the
    // port with no listener, so a connect there is refused.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// ------------------------------------------------------------------ connect

TEST(ClientConnect, ReadsIdentificationAndLimitsOfTheProgram) {
    PlcSim sim(conformance());
    Client c = newClient();
    // Connect must succeed here, since every check below needs the connected record.
    ASSERT_EQ(qelm_s7_connect(c.get(), sim.host().c_str(), sim.port(), kTimeoutMs), QELM_S7_OK);
    EXPECT_STREQ(qelm_s7_get_plc_info(c.get()), kConformanceIdentification);
    int32_t limit = 0;
    EXPECT_EQ(qelm_s7_get_max_read_vars(c.get(), &limit), QELM_S7_OK);
    // The conformance program's limits: 16 variables per read and 16 per write.
    EXPECT_EQ(limit, 16);
    EXPECT_EQ(c->max_write, 16);
    auto counters = sim.counters();
    // Connect sends exactly one of each set-up request, over one connection; the GetMultiVariables
    // is the limits read.
    EXPECT_EQ(counters["InitSsl"], 1);
    EXPECT_EQ(counters["CreateObject"], 1);
    EXPECT_EQ(counters["SetMultiVariables"], 1);
    EXPECT_EQ(counters["GetVarSubStreamed"], 1);
    EXPECT_EQ(counters["GetMultiVariables"], 1);
    EXPECT_EQ(counters["connections"], 1);
}

// One limits case: label is the test-name suffix, faults the simulator's JSON, maxRead the limit
// the client must report.
struct LimitCase {
    const char* label;
    const char* faults;
    int32_t maxRead;
};

class ClientLimits : public ::testing::TestWithParam<LimitCase> {};

// A positive limit such as 7 is kept; zero, a negative number or a value of another type falls
// back to 16.
TEST_P(ClientLimits, UnusableLimitsBecomeSixteen) {
    PlcSim sim(PlcSim::Options{conformance(), GetParam().faults});
    Client c = newClient();
    ASSERT_EQ(qelm_s7_connect(c.get(), sim.host().c_str(), sim.port(), kTimeoutMs), QELM_S7_OK);
    int32_t limit = 0;
    ASSERT_EQ(qelm_s7_get_max_read_vars(c.get(), &limit), QELM_S7_OK);
    EXPECT_EQ(limit, GetParam().maxRead);
}

// Each case's label becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Limits, ClientLimits,
    ::testing::Values(LimitCase{"Seven", R"({"max_read": 7})", 7}, LimitCase{"Zero", R"({"max_read": 0})", 16},
                      LimitCase{"MinusOne", R"({"max_read": -1})", 16},
                      LimitCase{"NotADInt", R"({"max_read": {"type": "UDInt", "value": 5}})", 16}),
    [](const auto& info) { return std::string(info.param.label); });

// One connect case: the simulator's faults and the status connect must return.
struct ConnectCase {
    const char* label;
    const char* faults;
    qelm_s7_status status;
};

class ClientConnectFaults : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(ClientConnectFaults, StatusAndAnIdleRecordAfterAFailure) {
    PlcSim sim(PlcSim::Options{conformance(), GetParam().faults});
    Client c = newClient();
    // The short timeout keeps the silent cases brief; other cases answer at once.
    EXPECT_EQ(qelm_s7_connect(c.get(), sim.host().c_str(), sim.port(), kShortTimeoutMs), GetParam().status);
    if (GetParam().status != QELM_S7_OK) {
        // Any failed connect must leave the record fully released, not half connected.
        expectIdle(c.get());
    } else {
        EXPECT_EQ(c->state.load(), QELM_S7_STATE_CONNECTED);
    }
}

// Level 3 still connects while level 4 is denied; a close in place of the GetVarSubStreamed reply
// gives NOT_CONNECTED, the status reads of a closed connection give too.
INSTANTIATE_TEST_SUITE_P(
    Faults, ClientConnectFaults,
    ::testing::Values(
        ConnectCase{"ProtectionLevelThreeConnects", R"({"protection_level": 3})", QELM_S7_OK},
        ConnectCase{"ProtectionLevelFourIsDenied", R"({"protection_level": 4})", QELM_S7_ACCESS_DENIED},
        ConnectCase{"InitSslRefused", R"({"initssl": "error"})", QELM_S7_TLS_FAILED},
        // A well-formed reply longer than 26 bytes is still a reply.
        ConnectCase{"InitSslLongReplyAccepted", R"({"initssl": "long"})", QELM_S7_OK},
        ConnectCase{"InitSslUnanswered", R"({"initssl": "none"})", QELM_S7_PROTOCOL_ERROR},
        ConnectCase{"Tls12OnlyServer", R"({"tls12_only": true})", QELM_S7_TLS_FAILED},
        ConnectCase{"SilentPlc", R"({"silence": true})", QELM_S7_TIMEOUT},
        ConnectCase{"SilentAfterCreateObject", R"({"silence_after": 1})", QELM_S7_TIMEOUT},
        ConnectCase{"LimitsReadRefused", R"({"max_read": "error"})", QELM_S7_SETUP_REFUSED},
        ConnectCase{"SessionVersionEchoRefused",
                    R"({"rules": [{"action": "return_value", "when": "SetMultiVariables", "value": 1}]})",
                    QELM_S7_SETUP_REFUSED},
        ConnectCase{"CreateObjectAnsweredBySystemEvent",
                    R"({"rules": [{"action": "system_event", "when": "CreateObject"}]})", QELM_S7_SYSTEM_EVENT},
        ConnectCase{"ClosedDuringSetUp", R"({"rules": [{"action": "close", "when": "GetVarSubStreamed"}]})",
                    QELM_S7_NOT_CONNECTED},
        ConnectCase{"MalformedCreateObjectReply",
                    R"({"rules": [{"action": "malformed", "when": "CreateObject", "kind": "garbage"}]})",
                    QELM_S7_PROTOCOL_ERROR}),
    [](const auto& info) { return std::string(info.param.label); });

// Only the lower bound is checked: the client waits at least the full timeout before reporting
// TIMEOUT, and then is idle.
TEST(ClientConnect, SilentPlcTimesOutAfterOneTimeOut) {
    PlcSim sim(PlcSim::Options{conformance(), R"({"silence": true})"});
    Client c = newClient();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qelm_s7_connect(c.get(), sim.host().c_str(), sim.port(), kShortTimeoutMs), QELM_S7_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kShortTimeoutMs));
    expectIdle(c.get());
}

// Nothing listens on the port, so TCP connect is refused, which must give CONNECT_FAILED and an
// idle record.
TEST(ClientConnect, RefusedPortGivesThree) {
    Client c = newClient();
    EXPECT_EQ(qelm_s7_connect(c.get(), "127.0.0.1", closedPort(), kTimeoutMs), QELM_S7_CONNECT_FAILED);
    expectIdle(c.get());
}

// Port zero, a null host and a null client are refused before anything touches the existing
// connection.
TEST(ClientConnect, BadArgumentsLeaveAnExistingConnectionUntouched) {
    PlcSim sim(conformance());
    Client c = newClient();
    ASSERT_EQ(qelm_s7_connect(c.get(), sim.host().c_str(), sim.port(), kTimeoutMs), QELM_S7_OK);
    EXPECT_EQ(qelm_s7_connect(c.get(), sim.host().c_str(), 0, kTimeoutMs), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_connect(c.get(), nullptr, sim.port(), kTimeoutMs), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_connect(nullptr, sim.host().c_str(), sim.port(), kTimeoutMs), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(c->state.load(), QELM_S7_STATE_CONNECTED);
    // Host and port still hold the first connect's values.
    EXPECT_STREQ(c->host, "127.0.0.1");
    EXPECT_EQ(c->port, sim.port());
    qelm_s7_item_address limit = limitAddress();
    const qelm_s7_item_address* items[1] = {&limit};
    qelm_s7_value** values = nullptr;
    // A read still works, and the simulator counted one connection only, so no invalid call opened
    // or closed one.
    EXPECT_EQ(qelm_s7_read_vars(c.get(), items, 1, &values), QELM_S7_OK);
    qelm_s7_value_free(values[0]);
    qelm_s7_free(values);
    qelm_s7_item_address_clear(&limit);
    EXPECT_EQ(sim.count("connections"), 1);
}

// A second connect on a connected record opens a new connection with a new set-up, and the record
// works after it.
TEST(ClientConnect, ConnectOnAConnectedRecordReconnects) {
    PlcSim sim(conformance());
    Client c = newClient();
    ASSERT_EQ(qelm_s7_connect(c.get(), sim.host().c_str(), sim.port(), kTimeoutMs), QELM_S7_OK);
    ASSERT_EQ(qelm_s7_connect(c.get(), sim.host().c_str(), sim.port(), kTimeoutMs), QELM_S7_OK);
    // Two connections and two CreateObject requests: the set-up ran in full both times.
    EXPECT_EQ(sim.count("connections"), 2);
    EXPECT_EQ(sim.count("CreateObject"), 2);
    qelm_s7_datablock_list blocks{};
    EXPECT_EQ(qelm_s7_browse_datablocks(c.get(), &blocks), QELM_S7_OK);
    qelm_s7_datablock_list_free(&blocks);
}

TEST(ClientConnect, AFailedConnectKeepsThePreviousIdentification) {
    PlcSim sim(conformance());
    Client c = newClient();
    ASSERT_EQ(qelm_s7_connect(c.get(), sim.host().c_str(), sim.port(), kTimeoutMs), QELM_S7_OK);
    // Faults apply to new connections, so the next connect meets them.
    sim.setFaults(R"({"initssl": "error"})");
    EXPECT_EQ(qelm_s7_connect(c.get(), sim.host().c_str(), sim.port(), kTimeoutMs), QELM_S7_TLS_FAILED);
    expectIdle(c.get());
    // The failed connect leaves the record idle, yet the identification from the earlier
    // connection is still returned.
    EXPECT_STREQ(qelm_s7_get_plc_info(c.get()), kConformanceIdentification);
    // The record connects again after the failure.
    sim.setFaults("{}");
    EXPECT_EQ(qelm_s7_connect(c.get(), sim.host().c_str(), sim.port(), kTimeoutMs), QELM_S7_OK);
}

TEST(ClientConnect, IdentificationIsCutOnACharacterBoundary) {
    std::string identification(254, 'x');
    // Each appended piece is one three-byte sequence: 254 + 20 × 3 = 314 bytes.
    for (int i = 0; i < 20; ++i) identification += "\xE2\x82\xAC";  // 314 bytes in all
    // TempProgram writes the JSON to a file that the simulator is started with; the program has no
    // data blocks.
    qelm_test::TempProgram program(R"({"identification": ")" + identification + R"(", "datablocks": []})");
    PlcSim sim(program.path());
    Client c = newClient();
    ASSERT_EQ(qelm_s7_connect(c.get(), sim.host().c_str(), sim.port(), kTimeoutMs), QELM_S7_OK);
    // Only the 254 'x' survive: the client drops the whole three-byte sequence that the cut would
    // otherwise split, never part of one.
    EXPECT_EQ(std::string(qelm_s7_get_plc_info(c.get())), std::string(254, 'x'));
}

TEST(ClientConnect, IdleRecordRefusesRequests) {
    Client c = newClient();
    int32_t limit = 0;
    qelm_s7_item_address limitAddr = limitAddress();
    const qelm_s7_item_address* items[1] = {&limitAddr};
    // The output is primed with a non-null pointer so that the check below proves read_vars sets
    // it to null when it refuses.
    qelm_s7_value** values = reinterpret_cast<qelm_s7_value**>(&limit);
    qelm_s7_datablock_list blocks{};
    qelm_s7_tag_list tags{};
    qelm_s7_datablock block{1, 0x8A0E0001u, 0, const_cast<char*>("DB1"), QELM_S7_OK};
    // An idle record reports an empty identification.
    EXPECT_STREQ(qelm_s7_get_plc_info(c.get()), "");
    EXPECT_EQ(qelm_s7_get_max_read_vars(c.get(), &limit), QELM_S7_NOT_CONNECTED);
    EXPECT_EQ(qelm_s7_read_vars(c.get(), items, 1, &values), QELM_S7_NOT_CONNECTED);
    EXPECT_EQ(values, nullptr);
    // A count of zero is INVALID_ARGUMENT even on an idle record: arguments are checked before the
    // connection.
    EXPECT_EQ(qelm_s7_read_vars(c.get(), items, 0, &values), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_browse_datablocks(c.get(), &blocks), QELM_S7_NOT_CONNECTED);
    EXPECT_EQ(qelm_s7_browse_tags(c.get(), &block, &tags), QELM_S7_NOT_CONNECTED);
    EXPECT_EQ(qelm_s7_browse_tags(c.get(), nullptr, &tags), QELM_S7_INVALID_ARGUMENT);
    block.name = nullptr;
    // A block without a name is refused as an argument, like a null block.
    EXPECT_EQ(qelm_s7_browse_tags(c.get(), &block, &tags), QELM_S7_INVALID_ARGUMENT);
    EXPECT_STREQ(qelm_s7_get_plc_info(nullptr), "");
    EXPECT_EQ(qelm_s7_get_max_read_vars(nullptr, &limit), QELM_S7_INVALID_ARGUMENT);
    // Disconnecting an idle record, disconnecting null and freeing null all return OK and do
    // nothing.
    EXPECT_EQ(qelm_s7_disconnect(c.get()), QELM_S7_OK);
    EXPECT_EQ(qelm_s7_disconnect(nullptr), QELM_S7_OK);
    EXPECT_EQ(qelm_s7_client_free(nullptr), QELM_S7_OK);
    qelm_s7_item_address_clear(&limitAddr);
}

TEST(ClientPublicHeader, ACallerInCNeedsNothingElse) {
    PlcSim sim(qelm_test::plcsimProgram("demo.json"));
    float value = 0;
    char info[256] = {};
    // The helper connects to the demo program, reads the REAL tag of the Motors block by name and
    // copies the identification into info; 0 means success.
    EXPECT_EQ(qelm_test_read_real_by_name(sim.host().c_str(), sim.port(), "Motors", "Motors.Conveyor.Setpoint", &value,
                                          info, sizeof info),
              0);
    EXPECT_EQ(value, 1450.0f);
    EXPECT_STREQ(info, "1;QELM-SIM 1500 DEMO ;V3.1");
}

// -------------------------------------------------------------- data blocks

class ClientConformance : public ::testing::Test {
protected:
    // Virtual so BundledProgram can run the same SetUp against another program.
    virtual std::string program() const { return conformance(); }

    void SetUp() override {
        // The expectations come from the same program file the simulator runs, so they follow the
        // program when it changes.
        expected_ = qelm_test::expectedBrowse(program());
        sim_ = std::make_unique<PlcSim>(program());
        client_ = newClient();
        ASSERT_EQ(qelm_s7_connect(client_.get(), sim_->host().c_str(), sim_->port(), kTimeoutMs), QELM_S7_OK);
        // Reset after connect, so counts in the tests leave out the set-up requests.
        sim_->resetCounters();
    }

    // Lists the blocks and then every block's tags.
    void browseAll(Browse* b) {
        ASSERT_EQ(qelm_s7_browse_datablocks(client_.get(), &b->blocks), QELM_S7_OK);
        // Cleared so that statuses_[i] matches blocks.entries[i] and b->tags[i].
        statuses_.clear();
        for (uint32_t i = 0; i < b->blocks.count; ++i) {
            // The empty list is pushed first and written in place, so Browse frees it whether the
            // call succeeds or not.
            b->tags.push_back({});
            statuses_.push_back(qelm_s7_browse_tags(client_.get(), &b->blocks.entries[i], &b->tags.back()));
        }
    }

    qelm_test::ExpectedProgram expected_;
    std::unique_ptr<PlcSim> sim_;
    Client client_;
    std::vector<qelm_s7_status> statuses_;
};

TEST_F(ClientConformance, DataBlocksOfTheProgramThenTheFiveAreas) {
    qelm_s7_datablock_list blocks{};
    ASSERT_EQ(qelm_s7_browse_datablocks(client_.get(), &blocks), QELM_S7_OK);
    // The expected list holds the program's blocks and the five areas, in the client's order.
    ASSERT_EQ(blocks.count, expected_.blocks.size());
    for (uint32_t i = 0; i < blocks.count; ++i) {
        const auto& e = expected_.blocks[i];
        EXPECT_STREQ(blocks.entries[i].name, e.name.c_str()) << i;
        EXPECT_EQ(blocks.entries[i].number, e.number) << e.name;
        EXPECT_EQ(blocks.entries[i].rid, e.rid) << e.name;
        EXPECT_EQ(blocks.entries[i].type_info_rid, e.typeInfoRid) << e.name;
    }
    const char* areas[] = {"I", "Q", "M", "S7Counters", "S7Timers"};
    const uint32_t area_types[] = {0x90010000u, 0x90020000u, 0x90030000u, 0x90060000u, 0x90050000u};
    for (uint32_t k = 0; k < 5; ++k) {
        // The five areas come last, after the program's blocks.
        const qelm_s7_datablock& area = blocks.entries[blocks.count - 5 + k];
        EXPECT_STREQ(area.name, areas[k]);
        EXPECT_EQ(area.number, 0u);
        // The areas have rids 80 to 84 in the order I, Q, M, S7Counters, S7Timers.
        EXPECT_EQ(area.rid, 80u + k);
        EXPECT_EQ(area.type_info_rid, area_types[k]);
    }
    // One listing request, and one read for the type-info rids, since the conformance program's
    // blocks fit in one read of 16 items.
    EXPECT_EQ(sim_->count("Explore"), 1);
    EXPECT_EQ(sim_->count("GetMultiVariables"), 1);
    qelm_s7_datablock_list_free(&blocks);
}

TEST(ClientDatablocks, FortyBlocksWithALimitOfSixteenTakeThreeBatches) {
    std::string blocks;
    for (int i = 1; i <= 40; ++i) {
        // Block i gets number 3 × i and name DBi, so the numbers are 3, 6, … 120, and each block
        // has one Int member.
        blocks += (i > 1 ? "," : "") + std::string(R"({"number": )") + std::to_string(i * 3) + R"(, "name": "DB)" +
                  std::to_string(i) + R"(", "members": [{"name": "V", "type": "Int"}]})";
    }
    qelm_test::TempProgram program(R"({"identification": "forty", "limits": {"max_read": 16, "max_write": 16},
        "explore_decoys": true, "datablocks": [)" + blocks + "]}");
    const qelm_test::ExpectedProgram expected = qelm_test::expectedBrowse(program.path());
    PlcSim sim(program.path());
    Client c = newClient();
    ASSERT_EQ(qelm_s7_connect(c.get(), sim.host().c_str(), sim.port(), kTimeoutMs), QELM_S7_OK);
    sim.resetCounters();
    qelm_s7_datablock_list list{};
    ASSERT_EQ(qelm_s7_browse_datablocks(c.get(), &list), QELM_S7_OK);
    // The 40 type-info rids are read in chunks of the limit: 16 + 16 + 8 items in three requests.
    EXPECT_EQ(sim.count("GetMultiVariables"), 3);
    EXPECT_EQ(sim.itemCounts("GetMultiVariables"), (std::vector<int>{16, 16, 8}));
    // 40 blocks plus the five areas; whatever explore_decoys adds to the listing, only these 45
    // entries are listed.
    ASSERT_EQ(list.count, 45u);
    for (uint32_t i = 0; i < 40; ++i) {
        // Entries keep the program's order, so entry i has number 3 × (i + 1).
        EXPECT_EQ(list.entries[i].number, static_cast<uint32_t>(3 * (i + 1)));
        EXPECT_EQ(list.entries[i].type_info_rid, expected.blocks[i].typeInfoRid) << i;
        EXPECT_NE(list.entries[i].type_info_rid, 0u);
    }
    qelm_s7_datablock_list_free(&list);
}

TEST(ClientScale, RequestsPerPhase) {
    // 50 blocks, 2000 tags in all and a read limit of 20, as the counts checked below show.
    const auto program = qelm_test::scaleProgram(50, 2000, 20);
    PlcSim sim(program->path());
    Client c = newClient();
    ASSERT_EQ(qelm_s7_connect(c.get(), sim.host().c_str(), sim.port(), kTimeoutMs), QELM_S7_OK);
    sim.resetCounters();
    Browse b;
    ASSERT_EQ(qelm_s7_browse_datablocks(c.get(), &b.blocks), QELM_S7_OK);
    // 50 blocks plus the five areas.
    ASSERT_EQ(b.blocks.count, 55u);
    auto counters = sim.counters();
    EXPECT_EQ(counters["Explore"], 1);
    EXPECT_EQ(counters["GetMultiVariables"], 3);  // 20 + 20 + 10 RIDs
    sim.resetCounters();
    uint32_t tags = 0;
    for (uint32_t i = 0; i < b.blocks.count; ++i) {
        b.tags.push_back({});
        ASSERT_EQ(qelm_s7_browse_tags(c.get(), &b.blocks.entries[i], &b.tags.back()), QELM_S7_OK);
        tags += b.tags.back().count;
    }
    EXPECT_EQ(tags, 2000u);
    counters = sim.counters();
    // Browsing the tags of all 55 blocks takes one Explore for the type set and no reads: the set
    // is fetched once and cached for every block.
    EXPECT_EQ(counters["Explore"], 1);
    EXPECT_EQ(counters["GetMultiVariables"], 0);
}

TEST(ClientDatablocks, AHugeReadLimitSizesNothingByIt) {
    // The largest int32 as the read limit.
    PlcSim sim(PlcSim::Options{conformance(), R"({"max_read": 2147483647})"});
    qelm_test::AllocProbe probe;
    // A raw pointer here, so the client is freed before the live-block count is checked below.
    qelm_s7_client* c = qelm_s7_client_new();
    ASSERT_EQ(qelm_s7_connect(c, sim.host().c_str(), sim.port(), kTimeoutMs), QELM_S7_OK);
    int32_t limit = 0;
    EXPECT_EQ(qelm_s7_get_max_read_vars(c, &limit), QELM_S7_OK);
    EXPECT_EQ(limit, 2147483647);
    qelm_s7_datablock_list blocks{};
    EXPECT_EQ(qelm_s7_browse_datablocks(c, &blocks), QELM_S7_OK);
    // The conformance program lists 16 entries, areas included.
    EXPECT_EQ(blocks.count, 16u);
    // Peak allocation stays under 1 MiB (1 << 20 = 1048576 bytes), so the client never sizes a
    // buffer by the limit it was told.
    EXPECT_LT(probe.peakBytes(), size_t{1} << 20);
    qelm_s7_datablock_list_free(&blocks);
    qelm_s7_client_free(c);
    // After freeing the list and the client nothing allocated during the test is still live.
    EXPECT_EQ(probe.liveBlocks(), 0u);
}

// --------------------------------------------------------------------- tags

TEST_F(ClientConformance, EveryTagOfTheProgramWithItsTypeAndLidPath) {
    Browse b;
    browseAll(&b);
    ASSERT_EQ(b.blocks.count, expected_.blocks.size());
    size_t total = 0;
    for (uint32_t i = 0; i < b.blocks.count; ++i) {
        const auto& e = expected_.blocks[i];
        const qelm_s7_tag_list& tags = b.tags[i];
        SCOPED_TRACE(e.name);
        // The program marks blocks whose browse must fail: too_deep gives PROTOCOL_ERROR,
        // read_failed gives READ_FAILED, and neither gives any tags.
        if (e.status == "too_deep" || e.status == "read_failed") {
            EXPECT_EQ(statuses_[i], e.status == "too_deep" ? QELM_S7_PROTOCOL_ERROR : QELM_S7_READ_FAILED);
            EXPECT_EQ(tags.count, 0u);
            continue;
        }
        EXPECT_EQ(statuses_[i], QELM_S7_OK);
        ASSERT_EQ(tags.count, e.tags.size());
        // Blocks with rids from 0x8A0E0000 up get subarea 2550, the others 3736; a block of rid
        // 0x8A0E0001 gets 2550, an area of rid 80 gets 3736.
        const uint32_t subarea = b.blocks.entries[i].rid >= 0x8A0E0000u ? 2550u : 3736u;
        for (uint32_t t = 0; t < tags.count; ++t) {
            const qelm_s7_tag& tag = tags.tags[t];
            EXPECT_EQ(tag.name, e.tags[t].name);
            EXPECT_EQ(tag.softdatatype, e.tags[t].softdatatype) << e.tags[t].name;
            // The tag's access area is the rid of the block it came from.
            EXPECT_EQ(tag.address.access_area, e.rid);
            EXPECT_EQ(tag.address.access_subarea, subarea);
            EXPECT_EQ(std::vector<uint32_t>(tag.address.lids, tag.address.lids + tag.address.lid_count), e.tags[t].lids)
                << e.tags[t].name;
        }
        total += tags.count;
    }
    // The program has more than 1000 tags, so a browse that drops a block would show here.
    EXPECT_GT(total, 1000u);
    // One Explore for the blocks, one for every block's types.
    EXPECT_EQ(sim_->count("Explore"), 2);
}

TEST_F(ClientConformance, SecondBrowseSendsNoExploreAndDisconnectClearsTheCache) {
    // The block is built by hand with the first expected block's rid and type-info rid, so no
    // data-block listing is needed.
    qelm_s7_datablock block{1, 0x8A0E0001u, 0, const_cast<char*>("AllTypes"), QELM_S7_OK};
    block.type_info_rid = expected_.blocks[0].typeInfoRid;
    qelm_s7_tag_list first{}, second{};
    ASSERT_EQ(qelm_s7_browse_tags(client_.get(), &block, &first), QELM_S7_OK);
    ASSERT_EQ(qelm_s7_browse_tags(client_.get(), &block, &second), QELM_S7_OK);
    EXPECT_EQ(first.count, second.count);
    // The second browse is served from the cached type set: one Explore for both.
    EXPECT_EQ(sim_->count("Explore"), 1);
    qelm_s7_tag_list_free(&first);
    qelm_s7_tag_list_free(&second);

    qelm_s7_disconnect(client_.get());
    // Disconnect drops the cache and its objects, so the next connection starts without it.
    EXPECT_EQ(client_->cache.valid, 0);
    EXPECT_EQ(client_->cache.objects, nullptr);
    ASSERT_EQ(qelm_s7_connect(client_.get(), sim_->host().c_str(), sim_->port(), kTimeoutMs), QELM_S7_OK);
    ASSERT_EQ(qelm_s7_browse_tags(client_.get(), &block, &first), QELM_S7_OK);
    // The counters are not reset by connect, so 2 means the browse after reconnecting sent one new
    // Explore.
    EXPECT_EQ(sim_->count("Explore"), 2);
    qelm_s7_tag_list_free(&first);
}

TEST_F(ClientConformance, TypeListingRefusedGivesEightAndIsTriedAgain) {
    sim_->setFaults(R"({"rules": [{"action": "return_value", "when": "Explore", "value": 5}]})");
    // Faults apply to new connections, so the test reconnects after setting them.
    ASSERT_EQ(qelm_s7_connect(client_.get(), sim_->host().c_str(), sim_->port(), kTimeoutMs), QELM_S7_OK);
    qelm_s7_datablock block{1, 0x8A0E0001u, expected_.blocks[0].typeInfoRid, const_cast<char*>("AllTypes"), QELM_S7_OK};
    qelm_s7_tag_list tags{};
    // The refused type listing gives SYSTEM_EVENT and no tags.
    EXPECT_EQ(qelm_s7_browse_tags(client_.get(), &block, &tags), QELM_S7_SYSTEM_EVENT);
    EXPECT_EQ(tags.count, 0u);
    // The refusal is not remembered: the next browse asks again, and succeeds under this rule set.
    EXPECT_EQ(qelm_s7_browse_tags(client_.get(), &block, &tags), QELM_S7_OK);
    EXPECT_GT(tags.count, 0u);
    qelm_s7_tag_list_free(&tags);
    qelm_s7_datablock_list blocks{};
    sim_->setFaults(R"({"rules": [{"action": "return_value", "when": "Explore", "value": 5}]})");
    ASSERT_EQ(qelm_s7_connect(client_.get(), sim_->host().c_str(), sim_->port(), kTimeoutMs), QELM_S7_OK);
    // The same refusal on the data-block listing gives SYSTEM_EVENT and an empty list.
    EXPECT_EQ(qelm_s7_browse_datablocks(client_.get(), &blocks), QELM_S7_SYSTEM_EVENT);
    EXPECT_EQ(blocks.count, 0u);
}

// A type set the PLC answered with something that cannot be decoded would be
// answered so again: every later block of the connection fails at once
// instead of asking for the whole set once per block. A new connection asks
// again.
TEST_F(ClientConformance, MalformedTypeSetFailsAtOnceUntilTheNextConnection) {
    sim_->setFaults(R"({"rules": [{"action": "malformed", "kind": "garbage", "when": "Explore", "connection": 1}]})");
    ASSERT_EQ(qelm_s7_connect(client_.get(), sim_->host().c_str(), sim_->port(), kTimeoutMs), QELM_S7_OK);
    qelm_s7_datablock block{1, 0x8A0E0001u, expected_.blocks[0].typeInfoRid, const_cast<char*>("AllTypes"), QELM_S7_OK};
    qelm_s7_tag_list tags{};
    // The first browse meets the undecodable type set and gives PROTOCOL_ERROR.
    EXPECT_EQ(qelm_s7_browse_tags(client_.get(), &block, &tags), QELM_S7_PROTOCOL_ERROR);
    for (int again = 0; again < 3; ++again) {
        EXPECT_EQ(qelm_s7_browse_tags(client_.get(), &block, &tags), QELM_S7_PROTOCOL_ERROR);
        EXPECT_EQ(tags.count, 0u);
    }
    // Four browses and one Explore: the later three fail from the remembered result without a
    // request.
    EXPECT_EQ(sim_->count("Explore"), 1);

    ASSERT_EQ(qelm_s7_connect(client_.get(), sim_->host().c_str(), sim_->port(), kTimeoutMs), QELM_S7_OK);
    ASSERT_EQ(qelm_s7_browse_tags(client_.get(), &block, &tags), QELM_S7_OK);
    EXPECT_GT(tags.count, 0u);
    // The new connection sends Explore again and decodes the set.
    EXPECT_EQ(sim_->count("Explore"), 2);
    qelm_s7_tag_list_free(&tags);
}

// -------------------------------------------------------------------- reads

// Both programs we ship, so that none of them hides a tag the simulator cannot serve.
class BundledProgram : public ClientConformance, public ::testing::WithParamInterface<std::string> {
protected:
    // Runs the fixture's SetUp against the file named by the parameter.
    std::string program() const override { return qelm_test::plcsimProgram(GetParam()); }
};

// Names the tests by the file name up to its dot: "demo" and "conformance".
INSTANTIATE_TEST_SUITE_P(Programs, BundledProgram, ::testing::Values("demo.json", "conformance.json"),
                         [](const auto& info) { return info.param.substr(0, info.param.find('.')); });

TEST_P(BundledProgram, EveryTagReadsTheProgramsValueInChunksOfTheLimit) {
    Browse b;
    browseAll(&b);
    std::vector<const qelm_s7_item_address*> items;
    std::vector<const qelm_test::ExpectedTag*> expected;
    for (uint32_t i = 0; i < b.blocks.count; ++i) {
        // Bounded by both counts, so a block that yields more tags than expected never indexes
        // past the expectations; blocks whose browse failed add nothing.
        for (uint32_t t = 0; t < b.tags[i].count && t < expected_.blocks[i].tags.size(); ++t) {
            items.push_back(&b.tags[i].tags[t].address);
            expected.push_back(&expected_.blocks[i].tags[t]);
        }
    }
    // Reset so only the reads are counted.
    sim_->resetCounters();
    const std::vector<std::string> values = readAll(client_.get(), items);
    ASSERT_EQ(values.size(), items.size());
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], expected[i]->valueHex) << expected[i]->name;
    const auto limit = static_cast<size_t>(expected_.maxRead);
    // Requests expected are the item count over the limit, rounded up: 40 items with a limit of 16
    // give (40 + 15) / 16 = 3.
    EXPECT_EQ(sim_->count("GetMultiVariables"), static_cast<int>((items.size() + limit - 1) / limit));
}

TEST_F(ClientConformance, CountUpToTheLimitIsSentOneMoreIsRefusedUnsent) {
    std::vector<qelm_s7_item_address> addresses(17);
    for (auto& a : addresses) a = limitAddress();
    std::vector<const qelm_s7_item_address*> items;
    for (auto& a : addresses) items.push_back(&a);
    qelm_s7_value** values = nullptr;
    // Exactly the limit of 16 items is sent and answered, each with the DInt 16.
    ASSERT_EQ(qelm_s7_read_vars(client_.get(), items.data(), 16, &values), QELM_S7_OK);
    for (uint32_t i = 0; i < 16; ++i) {
        int32_t v = 0;
        EXPECT_EQ(qelm_s7_value_get_dint(values[i], &v), QELM_S7_OK);
        EXPECT_EQ(v, 16);
        qelm_s7_value_free(values[i]);
    }
    qelm_s7_free(values);
    // 17 items, one over the limit, is refused with TOO_MANY_VARS and a null output.
    EXPECT_EQ(qelm_s7_read_vars(client_.get(), items.data(), 17, &values), QELM_S7_TOO_MANY_VARS);
    EXPECT_EQ(values, nullptr);
    // Still one request: the refused read was never sent.
    EXPECT_EQ(sim_->count("GetMultiVariables"), 1);
    for (auto& a : addresses) qelm_s7_item_address_clear(&a);
}

TEST_F(ClientConformance, AnAddressThePlcDoesNotKnowFailsTheRead) {
    qelm_s7_item_address good = limitAddress();
    // LID 999 in this block is an address the conformance program does not have.
    qelm_s7_item_address bad{0x8A0E0001u, 2550, nullptr, 0};
    qelm_s7_item_address_push_lid(&bad, 999);
    const qelm_s7_item_address* items[2] = {&good, &bad};
    qelm_s7_value** values = nullptr;
    // One unknown item fails the whole read with READ_FAILED, and no values are handed out, the
    // good item's included.
    EXPECT_EQ(qelm_s7_read_vars(client_.get(), items, 2, &values), QELM_S7_READ_FAILED);
    EXPECT_EQ(values, nullptr);
    qelm_s7_item_address_clear(&good);
    qelm_s7_item_address_clear(&bad);
}

// ------------------------------------------------------------------- faults

class ClientReadFaults : public ClientConformance {
protected:
    // Reconnects under the given faults (they apply to new connections).
    void reconnect(const std::string& faults, uint32_t timeout_ms) {
        sim_->setFaults(faults);
        ASSERT_EQ(qelm_s7_connect(client_.get(), sim_->host().c_str(), sim_->port(), timeout_ms), QELM_S7_OK);
    }

    // Reads the limits address; value is written only when the status is OK, and the caller owns
    // nothing afterwards.
    qelm_s7_status readLimit(int32_t* value) {
        qelm_s7_item_address a = limitAddress();
        const qelm_s7_item_address* items[1] = {&a};
        qelm_s7_value** values = nullptr;
        const qelm_s7_status status = qelm_s7_read_vars(client_.get(), items, 1, &values);
        if (status == QELM_S7_OK) {
            qelm_s7_value_get_dint(values[0], value);
            qelm_s7_value_free(values[0]);
            qelm_s7_free(values);
        }
        qelm_s7_item_address_clear(&a);
        return status;
    }

    // Every public call on a connection that is gone gives its status at
    // once, and nothing more reaches the PLC.
    void expectGoneWith(qelm_s7_status status) {
        // A snapshot of every counter, compared whole at the end, so any request that reached the
        // simulator would show.
        const auto sent = sim_->counters();
        EXPECT_EQ(qelm_s7_check_connection(client_.get()), status);
        int32_t limit = 0;
        EXPECT_EQ(qelm_s7_get_max_read_vars(client_.get(), &limit), status);
        int32_t value = 0;
        EXPECT_EQ(readLimit(&value), status);
        qelm_s7_datablock_list blocks{};
        EXPECT_EQ(qelm_s7_browse_datablocks(client_.get(), &blocks), status);
        // Built by hand, since a browse for real entries would itself be refused here.
        const qelm_s7_datablock block{1, 0x8A0E0001u, expected_.blocks[0].typeInfoRid, const_cast<char*>("AllTypes"),
                                      QELM_S7_OK};
        qelm_s7_tag_list tags{};
        EXPECT_EQ(qelm_s7_browse_tags(client_.get(), &block, &tags), status);
        EXPECT_EQ(sim_->counters(), sent);
        // Freeing lists that the refused calls left empty is harmless.
        qelm_s7_tag_list_free(&tags);
        qelm_s7_datablock_list_free(&blocks);
    }
};

// The limits read of connect is the first GetMultiVariables of a connection.
TEST_F(ClientReadFaults, ALateResponseTimesOutAndIsDroppedByTheNextRead) {
    // nth 2 is the first read after connect. The reply comes at about 900 ms, the read times out
    // at about 300 ms.
    reconnect(R"({"rules": [{"action": "late", "when": "GetMultiVariables", "nth": 2, "delay_ms": 900}]})", 300);
    int32_t value = 0;
    EXPECT_EQ(readLimit(&value), QELM_S7_TIMEOUT);
    // Sleeping until about 1100 ms lets the late reply arrive first, so the next read must set it
    // aside and match its own reply, which reads 16.
    usleep(800 * 1000);
    EXPECT_EQ(readLimit(&value), QELM_S7_OK);
    EXPECT_EQ(value, 16);
}

TEST_F(ClientReadFaults, NotificationsBeforeTheResponseAreSkipped) {
    // Three notifications come before the reply, and the read skips them and still returns 16.
    reconnect(R"({"rules": [{"action": "notify", "when": "GetMultiVariables", "nth": 2, "n": 3}]})", kTimeoutMs);
    int32_t value = 0;
    EXPECT_EQ(readLimit(&value), QELM_S7_OK);
    EXPECT_EQ(value, 16);
}

TEST_F(ClientReadFaults, ASystemEventFailsOneReadOnly) {
    // A system event in place of the reply fails that read only; the connection survives and the
    // next read gives 16.
    reconnect(R"({"rules": [{"action": "system_event", "when": "GetMultiVariables", "nth": 2}]})", kTimeoutMs);
    int32_t value = 0;
    EXPECT_EQ(readLimit(&value), QELM_S7_SYSTEM_EVENT);
    EXPECT_EQ(readLimit(&value), QELM_S7_OK);
    EXPECT_EQ(value, 16);
}

// A PLC that ends the connection in place of an answer, by a TCP close, a
// reset or a TLS close-notify (its orderly close): 9 from the read that finds
// it and from every later call, and the record stays connected until the
// caller disconnects.
class ClientEndedInPlaceOfTheReply : public ClientReadFaults, public ::testing::WithParamInterface<const char*> {};

TEST_P(ClientEndedInPlaceOfTheReply, IsNineForTheReadAndEveryLaterCall) {
    // The parameter names the way the PLC ends the connection, in place of the first read's reply.
    reconnect(std::string(R"({"rules": [{"action": ")") + GetParam() + R"(", "when": "GetMultiVariables", "nth": 2}]})",
              kTimeoutMs);
    int32_t value = 0;
    EXPECT_EQ(readLimit(&value), QELM_S7_NOT_CONNECTED);
    // The record is not disconnected on its own: it stays connected until the caller disconnects.
    EXPECT_EQ(client_->state.load(), QELM_S7_STATE_CONNECTED);
    expectGoneWith(QELM_S7_NOT_CONNECTED);
    EXPECT_EQ(qelm_s7_disconnect(client_.get()), QELM_S7_OK);
    expectIdle(client_.get());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ClientEndedInPlaceOfTheReply, ::testing::Values("close", "reset", "close_notify"));

// A PLC that resets the connection, or ends it with a TLS close-notify, while
// no request is under way: one status, 9, whichever call finds it (a
// request's send or read, or the look), and the same from every later call,
// the read limit included.
class ClientEndedWhileIdle : public ClientReadFaults,
                             public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {};

TEST_P(ClientEndedWhileIdle, IsNineForTheCallThatFindsItAndEveryLaterOne) {
    // action is how the PLC ends the connection; finder says whether a read or
    // qelm_s7_check_connection meets it first.
    const auto [action, finder] = GetParam();
    // The second read's answer comes late, after that read has timed out:
    // the end of the connection instead of the answer.
    reconnect(std::string(R"({"rules": [{"action": "late", "when": "GetMultiVariables", "nth": 2, "delay_ms": 500}, )") +
                  R"({"action": ")" + action + R"(", "when": "GetMultiVariables", "nth": 2}]})",
              200);
    int32_t value = 0;
    EXPECT_EQ(readLimit(&value), QELM_S7_TIMEOUT);
    int gone = 0;
    // Polls up to 1000 × 2 ms, about 2 s, for the end of the connection to reach the client's
    // socket.
    for (int i = 0; i < 1000 && !gone; ++i) {
        gone = qelm_s7_socket_hung_up(client_->socket);
        if (!gone) usleep(2000);
    }
    ASSERT_TRUE(gone);
    // Either kind of call that finds the end gives NOT_CONNECTED, and every later call gives the
    // same.
    if (std::string(finder) == "Read") {
        EXPECT_EQ(readLimit(&value), QELM_S7_NOT_CONNECTED);
    } else {
        EXPECT_EQ(qelm_s7_check_connection(client_.get()), QELM_S7_NOT_CONNECTED);
    }
    expectGoneWith(QELM_S7_NOT_CONNECTED);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ClientEndedWhileIdle,
                         ::testing::Combine(::testing::Values("reset", "close_notify"),
                                            ::testing::Values("Read", "Look")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "FoundBy" + std::get<1>(info.param);
                         });

// A PLC that stops taking bytes: it reads nothing while it waits to answer
// late, and its receive buffer is small. The requests that follow pile up
// until one's send runs out of time, with its TLS record held back or cut.
// Then the connection is gone: 4 from that read and every later call, with
// nothing more sent. When the PLC reads again it finds the whole requests
// sent before and nothing else: no record it cannot parse, no earlier request
// in place of a later one.
TEST_F(ClientReadFaults, ASendThatTimesOutEndsTheConnectionWithNothingMoreSent) {
    // The PLC's stall; everything up to the send timeout must happen well inside it.
    constexpr auto kStall = std::chrono::milliseconds(4000);
    PlcSim::Options options(conformance(),
                            std::string(R"({"rules": [{"action": "late", "when": "GetMultiVariables", "nth": 2, )") +
                                R"("delay_ms": )" + std::to_string(kStall.count()) + "}]}");
    // The simulator's receive buffer is shrunk to 2048 bytes.
    options.extra = {"--recv-buffer", "2048"};
    sim_ = std::make_unique<PlcSim>(options);
    ASSERT_EQ(qelm_s7_connect(client_.get(), sim_->host().c_str(), sim_->port(), kTimeoutMs), QELM_S7_OK);
    const auto start = std::chrono::steady_clock::now();
    const int small = 2048;
    // The client's send buffer is shrunk too, so few requests fill both buffers.
    setsockopt(static_cast<int>(client_->socket->handle), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // Reads that wait only briefly for their answers, each of the largest
    // request the PLC takes, fill the buffers long before the PLC wakes.
    client_->timeout_ms = 20;
    // As many items as the limit allows, so each request is as large as the PLC takes.
    std::vector<qelm_s7_item_address> addresses(static_cast<size_t>(expected_.maxRead));
    std::vector<const qelm_s7_item_address*> items;
    for (auto& a : addresses) {
        a = limitAddress();
        items.push_back(&a);
    }
    int reads = 0;
    // Reads until the session records a loss, with at most 500 tries; each read times out, either
    // waiting for its reply or in its send.
    for (; client_->session->lost == QELM_S7_OK && reads < 500; ++reads) {
        qelm_s7_value** values = nullptr;
        EXPECT_EQ(qelm_s7_read_vars(client_.get(), items.data(), static_cast<uint32_t>(items.size()), &values),
                  QELM_S7_TIMEOUT);
    }
    for (auto& a : addresses) qelm_s7_item_address_clear(&a);
    // The send must time out before the PLC wakes, or the buffers would have drained and nothing
    // would be shown.
    ASSERT_LT(std::chrono::steady_clock::now() - start, kStall) << "the PLC woke before a send timed out";
    ASSERT_EQ(client_->session->lost, QELM_S7_TIMEOUT) << "no send timed out in " << reads << " reads";
    // The PLC wakes, answers what reached it, and settles.
    std::this_thread::sleep_until(start + kStall);
    // Waits until the read count stays the same over 300 ms, that is until the PLC has answered
    // all it received.
    for (int before = -1; before != sim_->count("GetMultiVariables");) {
        before = sim_->count("GetMultiVariables");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // After the send timeout every call gives TIMEOUT and sends nothing.
    expectGoneWith(QELM_S7_TIMEOUT);
    // The simulator found no rule broken: only whole requests reached it.
    EXPECT_EQ(sim_->violations(), std::vector<std::string>{});
    // The end of the connection, even in the middle of a frame, is no broken rule either.
    qelm_s7_disconnect(client_.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sim_->violations(), std::vector<std::string>{});
    // With no rules, a new connection on the same record reads 16 again.
    sim_->setFaults("{}");
    ASSERT_EQ(qelm_s7_connect(client_.get(), sim_->host().c_str(), sim_->port(), kTimeoutMs), QELM_S7_OK);
    int32_t value = 0;
    EXPECT_EQ(readLimit(&value), QELM_S7_OK);
    EXPECT_EQ(value, 16);
}

// A PLC that keeps sending what is none of the request's business, as fast as
// it goes, for far longer than the time-out: the read ends at its time-out,
// long before the flood does, as it would against a silent PLC.
class ClientFlood : public ClientReadFaults, public ::testing::WithParamInterface<const char*> {};

TEST_P(ClientFlood, EndsTheReadAtItsTimeOut) {
    // The flood lasts 4000 ms against a 500 ms timeout.
    constexpr auto kFlood = std::chrono::milliseconds(4000);
    reconnect(std::string(R"({"rules": [{"action": "flood", "when": "GetMultiVariables", "nth": 2, "kind": ")") +
                  GetParam() + R"(", "delay_ms": )" + std::to_string(kFlood.count()) + "}]}",
              500);
    int32_t value = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readLimit(&value), QELM_S7_TIMEOUT);
    // The read must end in under half the flood, 2000 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kFlood / 2) << "the read lasted as long as the flood";
    // The timeout does not mark the session as lost.
    EXPECT_EQ(client_->session->lost, QELM_S7_OK);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ClientFlood, ::testing::Values("refused", "notify", "endless"));

TEST_F(ClientReadFaults, ErrorItemsFailTheRead) {
    // Every item answered with an error fails that read with READ_FAILED; the connection stays
    // usable for the next read.
    reconnect(R"({"rules": [{"action": "error_items", "when": "GetMultiVariables", "nth": 2, "items": "all"}]})",
              kTimeoutMs);
    int32_t value = 0;
    EXPECT_EQ(readLimit(&value), QELM_S7_READ_FAILED);
    EXPECT_EQ(readLimit(&value), QELM_S7_OK);
}

// A frame header that cannot be a frame's leaves no way to find the next
// reply: the call that meets it learns that the connection is gone, like
// every later call, and nothing more reaches the PLC.
struct LostStreamCase {
    // Test-name suffix.
    const char* name;
    const char* when;  // the request whose reply breaks
    // Which of the requests named by when gets the broken reply, counted from 1.
    int nth;
};

class ClientLostStream : public ClientReadFaults, public ::testing::WithParamInterface<LostStreamCase> {};

TEST_P(ClientLostStream, TheCallThatFindsItAndEveryLaterOneGiveSevenWithNothingSent) {
    const LostStreamCase& c = GetParam();
    reconnect(std::string(R"({"rules": [{"action": "malformed", "kind": "marker", "when": ")") + c.when +
                  R"(", "nth": )" + std::to_string(c.nth) + "}]}",
              kTimeoutMs);
    sim_->resetCounters();
    qelm_s7_datablock_list blocks{};
    qelm_s7_tag_list tags{};
    int32_t value = 0;
    const std::string when = c.when;
    // A read reply breaks in readLimit; the first Explore is the data-block listing.
    if (when == "GetMultiVariables") {
        EXPECT_EQ(readLimit(&value), QELM_S7_TRANSPORT_FAILED);
    } else if (c.nth == 1) {
        EXPECT_EQ(qelm_s7_browse_datablocks(client_.get(), &blocks), QELM_S7_TRANSPORT_FAILED);
    } else {
        // The second Explore is the type listing, sent by the first block's tag browse once the
        // listing has succeeded.
        ASSERT_EQ(qelm_s7_browse_datablocks(client_.get(), &blocks), QELM_S7_OK);
        EXPECT_EQ(qelm_s7_browse_tags(client_.get(), &blocks.entries[0], &tags), QELM_S7_TRANSPORT_FAILED);
    }
    expectGoneWith(QELM_S7_TRANSPORT_FAILED);
    qelm_s7_tag_list_free(&tags);
    qelm_s7_datablock_list_free(&blocks);
    // A new connection is as good as ever.
    reconnect("{}", kTimeoutMs);
    EXPECT_EQ(readLimit(&value), QELM_S7_OK);
}

// The data-block listing is the first Explore, the type listing the second;
// the limits read of connect is the first GetMultiVariables.
INSTANTIATE_TEST_SUITE_P(Replies, ClientLostStream,
                         ::testing::Values(LostStreamCase{"DataBlockListing", "Explore", 1},
                                           LostStreamCase{"TypeListing", "Explore", 2},
                                           LostStreamCase{"Read", "GetMultiVariables", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A type set remembered as malformed is no answer once the connection is
// gone: the lost stream's status wins, still without a request.
TEST_F(ClientReadFaults, ALostStreamOutranksARememberedTypeSetFailure) {
    // The first Explore here is the type listing, answered with garbage; the second read after
    // connect is answered with a broken frame header.
    reconnect(std::string(R"({"rules": [{"action": "malformed", "kind": "garbage", "when": "Explore", "nth": 1}, )") +
                  R"({"action": "malformed", "kind": "marker", "when": "GetMultiVariables", "nth": 2}]})",
              kTimeoutMs);
    sim_->resetCounters();
    const qelm_s7_datablock block{1, 0x8A0E0001u, expected_.blocks[0].typeInfoRid, const_cast<char*>("AllTypes"),
                                  QELM_S7_OK};
    qelm_s7_tag_list tags{};
    // The undecodable type set is remembered for this connection.
    EXPECT_EQ(qelm_s7_browse_tags(client_.get(), &block, &tags), QELM_S7_PROTOCOL_ERROR);
    int32_t value = 0;
    EXPECT_EQ(readLimit(&value), QELM_S7_TRANSPORT_FAILED);
    // Once the stream is lost, the browse gives TRANSPORT_FAILED, not the remembered
    // PROTOCOL_ERROR.
    EXPECT_EQ(qelm_s7_browse_tags(client_.get(), &block, &tags), QELM_S7_TRANSPORT_FAILED);
    // One Explore and one read in all: nothing was sent after the stream was lost.
    EXPECT_EQ(sim_->count("Explore"), 1);
    EXPECT_EQ(sim_->count("GetMultiVariables"), 1);
}

// ------------------------------------------------- a closed connection seen

// Looking at the connection sends nothing and takes nothing from the stream;
// a PLC that has gone is seen, and from then on no request tries it.
TEST_F(ClientReadFaults, CheckingTheConnectionSendsNothingAndSeesThePlcGo) {
    int32_t value = 0;
    // Three checks open no connection and send no read; the set-up connection was counted before
    // the reset.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(qelm_s7_check_connection(client_.get()), QELM_S7_OK);
    EXPECT_EQ(sim_->count("connections"), 0);
    EXPECT_TRUE(sim_->itemCounts("GetMultiVariables").empty());
    EXPECT_EQ(readLimit(&value), QELM_S7_OK);
    EXPECT_EQ(value, 16);

    // Stopping the simulator closes the connection from the PLC's side.
    sim_->stop();
    qelm_s7_status status = QELM_S7_OK;
    // The close travels through the loopback device, not necessarily at once.
    for (int i = 0; i < 500 && status == QELM_S7_OK; ++i) {
        status = qelm_s7_check_connection(client_.get());
        if (status == QELM_S7_OK) usleep(2000);
    }
    EXPECT_EQ(status, QELM_S7_NOT_CONNECTED);
    // Seeing the close does not disconnect the record; reads give NOT_CONNECTED until the caller
    // disconnects.
    EXPECT_EQ(client_->state.load(), QELM_S7_STATE_CONNECTED);
    EXPECT_EQ(readLimit(&value), QELM_S7_NOT_CONNECTED);
    EXPECT_EQ(qelm_s7_check_connection(client_.get()), QELM_S7_NOT_CONNECTED);
    EXPECT_EQ(qelm_s7_disconnect(client_.get()), QELM_S7_OK);
    expectIdle(client_.get());
}

TEST(ClientCheckConnection, ANullOrIdleRecordHasNoConnection) {
    // A null record is an invalid argument, an idle one simply has no connection.
    EXPECT_EQ(qelm_s7_check_connection(nullptr), QELM_S7_INVALID_ARGUMENT);
    Client client = newClient();
    EXPECT_EQ(qelm_s7_check_connection(client.get()), QELM_S7_NOT_CONNECTED);
}

// One block: an array whose value takes more than 16384 bytes, and an INT.
const char* const kWideProgram = R"({"identification": "1;WIDE ;V1", "limits": {"max_read": 16, "max_write": 16},
  "datablocks": [{"number": 1, "name": "Wide", "members": [
    {"name": "Values", "type": "Array[0..2999] of LReal"}, {"name": "Small", "type": "Int", "value": 7}]}]})";

// A reply in more frames than a message may have: with one-byte frames, the
// array's value is refused, and the reads after it get their own replies.
TEST(ClientReplyOverTheLimit, FailsItsReadAndTheNextReadSucceeds) {
    const qelm_test::TempProgram program(kWideProgram);
    PlcSim::Options options(program.path());
    // The simulator sends its replies in frames of one byte.
    options.extra = {"--frame-size", "1"};
    PlcSim sim(options);
    Client client = newClient();
    ASSERT_EQ(qelm_s7_connect(client.get(), sim.host().c_str(), sim.port(), kTimeoutMs), QELM_S7_OK);
    // Addresses one member of the block by its LID; as read below, LID 2 is the array and LID 3 is
    // Small.
    const auto member = [](uint32_t lid) {
        qelm_s7_item_address a{0x8A0E0001u, 2550, nullptr, 0};
        qelm_s7_item_address_push_lid(&a, lid);
        return a;
    };
    qelm_s7_item_address wide = member(2);
    qelm_s7_item_address small = member(3);
    const qelm_s7_item_address* wideItems[1] = {&wide};
    const qelm_s7_item_address* smallItems[1] = {&small};
    qelm_s7_value** values = nullptr;
    // The array's reply is refused with PROTOCOL_ERROR and no values.
    EXPECT_EQ(qelm_s7_read_vars(client.get(), wideItems, 1, &values), QELM_S7_PROTOCOL_ERROR);
    EXPECT_EQ(values, nullptr);
    // Two rounds show that each later read gets its own reply, not a leftover of the refused one,
    // and reads Small's 7.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(qelm_s7_read_vars(client.get(), smallItems, 1, &values), QELM_S7_OK) << round;
        int16_t value = 0;
        EXPECT_EQ(qelm_s7_value_get_int(values[0], &value), QELM_S7_OK);
        EXPECT_EQ(value, 7);
        qelm_s7_value_free(values[0]);
        qelm_s7_free(values);
    }
    qelm_s7_item_address_clear(&wide);
    qelm_s7_item_address_clear(&small);
}

}  // namespace
