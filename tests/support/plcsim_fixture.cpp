/*
 * Runs the Python PLC simulator as a child process and talks to it. PlcSim spawns the interpreter
 * on plcsim.py with both ports 0 and reads two start-up lines from the child's stdout:
 * "host:port", then "control host:port". After that, each control command goes over a new TCP
 * connection, and one reply line comes back. The reply readers are small scanners for the exact
 * JSON shapes used, not general parsers. stop() sends SIGTERM, escalates to SIGKILL, and is shared
 * by the destructor and a failed start. expectedBrowse and scaleProgram run Python helpers through
 * the shell, and TempProgram owns a /tmp file it unlinks when destroyed.
 */
#include "plcsim_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace qelm_test {
namespace {

constexpr int kStartTimeoutMs = 15000;
constexpr int kCommandTimeoutMs = 10000;
constexpr int kStopGraceMs = 3000;

// One line from fd within the time-out; false on time-out or end of file.
bool readLine(int fd, std::string* line, int timeout_ms) {
    // Reads a byte at a time so nothing past the newline is taken; the time-out applies to each
    // byte, not to the whole line.
    line->clear();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char c;
        const ssize_t n = read(fd, &c, 1);
        if (n <= 0) return false;
        if (c == '\n') return true;
        line->push_back(c);
    }
}

// "host:port" -> host and port.
bool splitAddress(const std::string& text, std::string* host, uint16_t* port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    *host = text.substr(0, colon);
    *port = static_cast<uint16_t>(std::atoi(text.c_str() + colon + 1));
    return *port != 0;
}

// The strings of a JSON list of strings: ["a \"b\"", "c"]. Python's json writes
// every character beyond ASCII as \uXXXX; those are turned back into UTF-8.
std::vector<std::string> jsonStrings(const std::string& text) {
    std::vector<std::string> out;
    bool inside = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Escaped quotes are consumed below and never toggle; ["a \"b\"", "c"] gives a "b" and c.
        if (c == '"') {
            if (!inside) out.emplace_back();
            inside = !inside;
            continue;
        }
        if (!inside) continue;
        std::string& s = out.back();
        // A backslash that ends the text is kept literally.
        if (c != '\\' || i + 1 == text.size()) {
            s.push_back(c);
            continue;
        }
        const char e = text[++i];
        if (e == 'u' && i + 4 < text.size()) {
            const unsigned code = static_cast<unsigned>(std::stoul(text.substr(i + 1, 4), nullptr, 16));
            i += 4;
            if (code < 0x80) {
                s.push_back(static_cast<char>(code));
            } else if (code < 0x800) {
                s.push_back(static_cast<char>(0xC0 | code >> 6));
                s.push_back(static_cast<char>(0x80 | (code & 0x3F)));
            } else {
                s.push_back(static_cast<char>(0xE0 | code >> 12));
                s.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
                s.push_back(static_cast<char>(0x80 | (code & 0x3F)));
            }
            continue;
        }
        // plain and meant line up by position; an escape not listed keeps its character, so \x
        // gives x.
        const std::string plain = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
        const size_t at = plain.find(e);
        s.push_back(at == std::string::npos ? e : meant[at]);
    }
    return out;
}

}  // namespace

// The system's interpreter starts in a tenth of a second, a version
// manager's shim can take a second: prefer it.
std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : QELM_PLCSIM_PYTHON; }

std::string plcsimProgram(const std::string& name) { return std::string(QELM_PLCSIM_DIR) + "/programs/" + name; }

PlcSim::PlcSim(const Options& options) {
    // Port 0 for both lets the simulator pick free ports, which it prints and the constructor
    // reads below.
    std::vector<std::string> args = {python(), std::string(QELM_PLCSIM_DIR) + "/plcsim.py",
                                     "--program", options.program, "--port", "0", "--control-port", "0",
                                     "--faults", options.faults};
    if (options.isStatic) args.push_back("--static");
    args.insert(args.end(), options.extra.begin(), options.extra.end());
    std::vector<char*> argv;
    // argv points into the strings of args, which must stay alive until posix_spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    // dup2 in the child gives stdout a copy without close-on-exec, so the child keeps only stdout
    // as the write end.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("plcsim: no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end, so reads see EOF once the child exits instead of waiting out
    // the time-out.
    close(out[1]);
    stdout_ = out[0];
    if (spawned != 0) {
        close(stdout_);
        throw std::runtime_error("plcsim: cannot start " + args[0]);
    }
    pid_ = pid;
    std::string line;
    std::string control_host;
    // substr(8) skips "control "; the control host is discarded, because commands always go to
    // 127.0.0.1.
    if (!readLine(stdout_, &line, kStartTimeoutMs) || !splitAddress(line, &host_, &port_) ||
        !readLine(stdout_, &line, kStartTimeoutMs) || line.rfind("control ", 0) != 0 ||
        !splitAddress(line.substr(8), &control_host, &controlPort_)) {
        // Kills the child before throwing, since no destructor runs for a constructor that throws.
        stop();
        throw std::runtime_error("plcsim did not start: " + options.program);
    }
}

PlcSim::~PlcSim() { stop(); }

void PlcSim::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        pid_t done = 0;
        // Polls every 10 ms for up to 3000 ms; done is still 0 only if the child outlived the
        // grace.
        for (int waited = 0; waited < kStopGraceMs && (done = waitpid(pid_, &status, WNOHANG)) == 0; waited += 10) {
            usleep(10 * 1000);
        }
        if (done == 0) {  // a connection thread that does not let go
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        // Reset so a later stop(), such as the destructor's after an explicit one, does nothing.
        pid_ = -1;
    }
    if (stdout_ >= 0) {
        close(stdout_);
        stdout_ = -1;
    }
}

std::string PlcSim::command(const std::string& line) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("plcsim control: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(controlPort_);
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    std::string reply;
    // The simulator reads one request per line; the reply line is read with the 10 s per-byte
    // limit.
    const std::string request = line + "\n";
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size()) &&
                    readLine(fd, &reply, kCommandTimeoutMs);
    // Closed on every path, before any throw.
    close(fd);
    if (!ok) throw std::runtime_error("plcsim control: no answer to " + line);
    return reply;
}

std::map<std::string, int> PlcSim::counters() {
    // A flat JSON object of names and counts: {"Explore": 1, "connections": 1}.
    const std::string reply = command("counters");
    std::map<std::string, int> out;
    // Each key lies between a pair of quotes, with its count parsed after the next colon;
    // {"Explore": 1, "connections": 2} gives both.
    for (size_t open = reply.find('"'); open != std::string::npos; open = reply.find('"', open)) {
        const size_t close = reply.find('"', open + 1);
        const size_t colon = reply.find(':', close);
        if (close == std::string::npos || colon == std::string::npos) break;
        out[reply.substr(open + 1, close - open - 1)] = std::atoi(reply.c_str() + colon + 1);
        open = colon;
    }
    return out;
}

int PlcSim::count(const std::string& name) {
    const auto all = counters();
    const auto found = all.find(name);
    return found == all.end() ? 0 : found->second;
}

std::vector<int> PlcSim::itemCounts(const std::string& name) {
    // A JSON list of whole numbers: [16, 16, 8].
    const std::string reply = command("items " + name);
    std::vector<int> out;
    // Each run of digits is one number, so "[16, 16, 8]" gives 16, 16, 8; after the last run the
    // search starts at npos and ends the loop.
    for (size_t at = reply.find_first_of("0123456789"); at != std::string::npos;
         at = reply.find_first_of("0123456789", reply.find_first_not_of("0123456789", at))) {
        out.push_back(std::atoi(reply.c_str() + at));
    }
    return out;
}

std::vector<std::string> PlcSim::violations() { return jsonStrings(command("violations")); }

void PlcSim::resetCounters() { command("reset"); }

void PlcSim::setFaults(const std::string& json) {
    const std::string reply = command("faults " + json);
    // Any reply containing the quoted word ok is accepted; anything else throws with the reply.
    if (reply.find("\"ok\"") == std::string::npos) throw std::runtime_error("plcsim refused faults: " + reply);
}

namespace {

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    // Empty fields are kept: "a\t\tb" gives "a", "", "b".
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
        fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

// "1,2,3" gives {1, 2, 3}, empty text gives none, and a non-number makes stoul throw.
std::vector<uint32_t> parseLids(const std::string& text) {
    std::vector<uint32_t> lids;
    size_t start = 0;
    while (start < text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        lids.push_back(static_cast<uint32_t>(std::stoul(text.substr(start, comma - start))));
        start = comma + 1;
    }
    return lids;
}

}  // namespace

ExpectedProgram expectedBrowse(const std::string& program) {
    const std::string command = python() + " " + QELM_PLCSIM_EXPECT + " '" + program + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    ExpectedProgram out{};
    std::string line;
    char chunk[4096];
    // fgets splits lines longer than the chunk, so pieces are joined until a newline arrives.
    while (fgets(chunk, sizeof chunk, pipe) != nullptr) {
        line += chunk;
        if (line.empty() || line.back() != '\n') continue;
        line.pop_back();
        const std::vector<std::string> f = splitTabs(line);
        line.clear();
        // Rows of another kind or field count are skipped, and tag rows attach to the latest
        // block.
        if (f[0] == "program" && f.size() == 3) {
            out.identification = f[1];
            out.maxRead = std::stoi(f[2]);
        } else if (f[0] == "block" && f.size() == 6) {
            out.blocks.push_back({f[1], static_cast<uint32_t>(std::stoul(f[2])), static_cast<uint32_t>(std::stoul(f[3])),
                                  static_cast<uint32_t>(std::stoul(f[4])), f[5], {}});
        } else if (f[0] == "tag" && f.size() == 5 && !out.blocks.empty()) {
            out.blocks.back().tags.push_back(
                {f[1], static_cast<uint8_t>(std::stoul(f[2])), parseLids(f[3]), f[4]});
        }
    }
    if (pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
    return out;
}

TempProgram::TempProgram(const std::string& json) {
    char name[] = "/tmp/qelm-program-XXXXXX.json";
    // The suffix length 5 keeps ".json" after the six X's that mkstemps replaces.
    const int fd = mkstemps(name, 5);
    if (fd < 0) throw std::runtime_error("cannot create a program file");
    const bool written = write(fd, json.data(), json.size()) == static_cast<ssize_t>(json.size());
    close(fd);
    path_ = name;
    if (!written) throw std::runtime_error("cannot write the program file");
}

std::unique_ptr<TempProgram> scaleProgram(int blocks, int tags, int max_read) {
    // The object owns the path before the script runs, so a failed generate still unlinks the
    // file.
    std::unique_ptr<TempProgram> program(new TempProgram());
    char name[] = "/tmp/qelm-scale-XXXXXX.json";
    const int fd = mkstemps(name, 5);
    if (fd < 0) throw std::runtime_error("cannot create a program file");
    close(fd);
    program->path_ = name;
    const std::string dir = QELM_PLCSIM_DIR;
    // Generates blocks and tags, sets both max_read and max_write to max_read, and writes compact
    // JSON into the file.
    const std::string command = python() + " -c \"import json, sys; sys.path.insert(0, '" +
                                dir + "/programs'); import generate; p = generate.program(" + std::to_string(blocks) +
                                ", " + std::to_string(tags) + ", 0); p['limits'] = {'max_read': " +
                                std::to_string(max_read) + ", 'max_write': " + std::to_string(max_read) +
                                "}; json.dump(p, open('" + program->path_ + "', 'w'), separators=(',', ':'))\"";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("generate.py failed");
    return program;
}

TempProgram::~TempProgram() { unlink(path_.c_str()); }

}  // namespace qelm_test
