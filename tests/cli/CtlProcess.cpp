// SPDX-License-Identifier: GPL-3.0-or-later
#include "CtlProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <sstream>
#include <system_error>

extern char** environ;

namespace vt640::test {
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void Fail(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv) {
    std::array<int, 2> out{}, err{};
    if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(err.data(), O_CLOEXEC) != 0)
        Fail(errno, "pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The child starts with every signal unblocked and at its default, whatever the test runner
    // has.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
    if (rc != 0) {
        ::close(outFd_);
        ::close(errFd_);
        Fail(rc, "posix_spawn");
    }
}

ChildProcess::~ChildProcess() {
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
    if (outFd_ >= 0) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
}

bool ChildProcess::Pump(std::chrono::milliseconds wait) {
    std::array<pollfd, 2> fds{{{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}}};
    if (outFd_ < 0 && errFd_ < 0) return false;
    if (::poll(fds.data(), fds.size(), static_cast<int>(wait.count())) <= 0) return true;
    std::array<std::string*, 2> sinks{&out_, &err_};
    std::array<int*, 2> owners{&outFd_, &errFd_};
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
            sinks[i]->append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            ::close(fds[i].fd);
            *owners[i] = -1;
        }
    }
    return true;
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            break;
        }
        if (Clock::now() > deadline) return std::nullopt;
        if (!Pump(std::chrono::milliseconds(10))) ::usleep(10'000);
    }
    // The child is gone: read what it left in the pipes, up to their end.
    const auto drainEnd = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < drainEnd && Pump(std::chrono::milliseconds(50))) {
    }
    return status_;
}

bool ChildProcess::WaitForLines(std::size_t lines, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (static_cast<std::size_t>(std::count(out_.begin(), out_.end(), '\n')) < lines) {
        if (Clock::now() > deadline) return false;
        if (!Pump(std::chrono::milliseconds(10))) return false;
    }
    return true;
}

void ChildProcess::Signal(int signal) {
    if (!status_) ::kill(pid_, signal);
}

std::string CtlPath() {
    return VT640CTL_PATH;
}

CtlResult RunCtl(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    std::vector<std::string> argv{CtlPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv);
    const auto status = child.Wait(timeout);
    return {status.value_or(-1), child.Out(), child.Err()};
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace vt640::test
