/*
 * Runs a child process whose standard input is one end of a Unix socket pair and whose standard
 * output is a pipe, then exchanges newline-terminated text with it. The constructor spawns the
 * child and keeps only the parent's ends. waitFor buffers output in pending_ and hands back lines
 * that match a prefix, while tell sends lines the other way. The destructor closes both ends
 * before reaping, and kills the child if it has not exited by then.
 */
#include "script_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

// Passed to posix_spawn so that the child inherits the test's environment.
extern char** environ;

namespace qelm_test {

ScriptPeer::ScriptPeer(const std::vector<std::string>& argv) {
    // Standard input is a socket so that telling a child that has gone
    // cannot raise SIGPIPE in the test.
    int in[2], out[2];
    // With close-on-exec set, other children never inherit these descriptors; dup2 into 0 and 1
    // clears the flag on the copies, so the spawned child keeps them.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) throw std::runtime_error("socketpair");
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // posix_spawn does no PATH search, so args[0] must be a path. The char pointers stay valid
    // while argv is alive.
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends, so once the child exits, a read on fromChild_ sees
    // end-of-file instead of blocking on the parent's own write end.
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

ScriptPeer::~ScriptPeer() {
    close(toChild_);
    close(fromChild_);
    if (pid_ > 0) {
        int status = 0;
        // WNOHANG returns the pid, and reaps the child, if it has already exited. It returns 0
        // while the child still runs, and only then is the child killed and waited for.
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
}

std::string ScriptPeer::waitFor(const std::string& prefix) {
    for (;;) {
        // Consumes buffered complete lines first and drops those that don't match. Example: with
        // pending_ "A:1\nB:2\nB:" and prefix "B:", it returns "2" and keeps the partial "B:".
        for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
        }
        pollfd p{fromChild_, POLLIN, 0};
        char chunk[512];
        // Waits up to 20000 ms. A timeout or poll error gives an empty string, which a matching
        // line with nothing after the prefix also gives.
        if (poll(&p, 1, 20000) <= 0) return {};
        const ssize_t n = read(fromChild_, chunk, sizeof chunk);
        // 0 means end-of-file. An unterminated last line stays in pending_ and is never returned.
        if (n <= 0) return {};
        pending_.append(chunk, static_cast<size_t>(n));
    }
}

void ScriptPeer::tell(const std::string& line) {
    const std::string text = line + "\n";
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of SIGPIPE. The
    // result, including a short write, is ignored.
    [[maybe_unused]] const ssize_t n = send(toChild_, text.data(), text.size(), MSG_NOSIGNAL);
}

}  // namespace qelm_test
