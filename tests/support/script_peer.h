// A peer that runs as a child process (a small script) and talks to the test
// in lines: it prints what it reached, reads what it should do next.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qelm_test {

class ScriptPeer {
public:
    // Starts argv[0] with the given arguments; throws when it cannot.
    explicit ScriptPeer(const std::vector<std::string>& argv);
    // Kills the child if it still runs and reaps it.
    ~ScriptPeer();
    ScriptPeer(const ScriptPeer&) = delete;
    ScriptPeer& operator=(const ScriptPeer&) = delete;

    // The next output line that starts with prefix, without the prefix; empty
    // when the child ends or stays silent for 20 s. Lines before it are skipped.
    std::string waitFor(const std::string& prefix);
    // Writes one line to the child's standard input.
    void tell(const std::string& line);

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string pending_;
};

}  // namespace qelm_test
