// The simulated PLC (tools/plcsim) as a test fixture: started on a free
// loopback port, steered through its control channel, stopped with the
// fixture. Shared by the library's and the application's tests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qelm_test {

// The Python interpreter that test helpers run under.
std::string python();

// Paths of the simulator and its programs in the source tree.
std::string plcsimProgram(const std::string& name);  // e.g. "conformance.json"

class PlcSim {
public:
    struct Options {
        explicit Options(std::string program_path, std::string fault_spec = "{}")
            : program(std::move(program_path)), faults(std::move(fault_spec)) {}
        std::string program;             // path of the program JSON
        std::string faults;              // fault spec for every connection
        std::vector<std::string> extra;  // more command-line arguments
        bool isStatic = true;            // values marked as changing keep their declared value
    };

    // Starts the simulator and waits for its addresses; throws
    // std::runtime_error when it does not start.
    explicit PlcSim(const Options& options);
    explicit PlcSim(const std::string& program) : PlcSim(Options{program}) {}
    ~PlcSim();
    PlcSim(const PlcSim&) = delete;
    PlcSim& operator=(const PlcSim&) = delete;

    const std::string& host() const { return host_; }
    // The simulator's process, for its CPU time in benchmarks.
    int pid() const { return pid_; }
    uint16_t port() const { return port_; }

    // Requests per function name ("GetMultiVariables", "Explore", ...) and
    // "connections"; a missing name counts 0.
    std::map<std::string, int> counters();
    int count(const std::string& name);
    // Items per request of one function name since the last reset, in order.
    std::vector<int> itemCounts(const std::string& name);
    // The reasons of the connections closed because the client broke a rule, since
    // the start or the last reset, in order; closes a fault rule asked for are not among them.
    std::vector<std::string> violations();
    // Counters and item counts back to zero, the violations forgotten.
    void resetCounters();
    // The fault spec from now on: for new connections, and from the next request on
    // for those already open (a watched PLC turns slow or silent mid-session).
    void setFaults(const std::string& json);

    // Stops the simulator now (the fixture's end does it otherwise).
    void stop();

private:
    std::string command(const std::string& line);

    int pid_ = -1;
    int stdout_ = -1;
    std::string host_;
    uint16_t port_ = 0;
    uint16_t controlPort_ = 0;
};

// What a browsing client must find in a program, from the program's own
// declaration (tests/support/plcsim_expect.py).
struct ExpectedTag {
    std::string name;
    uint8_t softdatatype;
    std::vector<uint32_t> lids;
    std::string valueHex;  // the PValue a read returns; "-" for none
};

struct ExpectedBlock {
    std::string name;
    uint32_t number;
    uint32_t rid;
    uint32_t typeInfoRid;
    std::string status;  // "ok", "too_deep" (structs nested 64 deep), "no_type" or "read_failed" (its
                         // type-description RID was answered with an error)
    std::vector<ExpectedTag> tags;
};

struct ExpectedProgram {
    std::string identification;
    int32_t maxRead;
    std::vector<ExpectedBlock> blocks;  // data blocks, then the five areas
};

ExpectedProgram expectedBrowse(const std::string& program);

// A program file written for one test, removed with the object.
class TempProgram {
public:
    explicit TempProgram(const std::string& json);
    ~TempProgram();
    TempProgram(const TempProgram&) = delete;
    TempProgram& operator=(const TempProgram&) = delete;
    const std::string& path() const { return path_; }

private:
    TempProgram() = default;
    friend std::unique_ptr<TempProgram> scaleProgram(int blocks, int tags, int max_read);
    std::string path_;
};

// A scale program from tools/plcsim/programs/generate.py: blocks data blocks
// sharing tags tags of elementary types, with the given read limit.
std::unique_ptr<TempProgram> scaleProgram(int blocks, int tags, int max_read);

}  // namespace qelm_test
