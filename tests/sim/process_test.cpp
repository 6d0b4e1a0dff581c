// SPDX-License-Identifier: GPL-3.0-or-later
// vt640-sim as a process: the line it prints, its link, its end on a signal or a hang-up, and its
// refusals.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "protocol/Commands.h"
#include "sim/PseudoTerminal.h"
#include "temp_dir.h"

extern char** environ;

namespace vt640::sim {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::TempDir;

// One vt640-sim with its output on a pipe; killed by its PID if a test leaves it running.
class Sim {
public:
    explicit Sim(std::vector<std::string> args, std::vector<std::string> env = {}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        out_ = UniqueFd(fds[0]);
        UniqueFd write(fds[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, write.Get(), 1);
        posix_spawn_file_actions_adddup2(&actions, write.Get(), 2);
        args.insert(args.begin(), VT640_SIM_PATH);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
        envStrings.insert(envStrings.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int rc =
            ::posix_spawn(&pid_, VT640_SIM_PATH, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start vt640-sim");
    }
    ~Sim() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Output up to the next newline, waiting at most `limit`.
    std::string Line(std::chrono::milliseconds limit = 5000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
                std::string line = buffered_.substr(0, nl);
                buffered_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{out_.Get(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1)
                return "(timeout) " + buffered_;
            char chunk[512];
            const ssize_t n = ::read(out_.Get(), chunk, sizeof chunk);
            if (n <= 0) return std::exchange(buffered_, {});
            buffered_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void Signal(int s) { ::kill(pid_, s); }

    // Exit code, or -1 if it did not end within `limit`.
    int Wait(std::chrono::milliseconds limit = 5000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    UniqueFd out_;
    std::string buffered_;
};

std::string Slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

UniqueFd OpenPort(const fs::path& link, speed_t speed) {
    UniqueFd fd(::open(link.c_str(), O_RDWR | O_NOCTTY));
    if (!fd.Valid()) throw std::runtime_error("cannot open " + link.string());
    termios t{};
    ::tcgetattr(fd.Get(), &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, speed);
    ::tcsetattr(fd.Get(), TCSANOW, &t);
    return fd;
}

TEST(SimProcess, ServesItsComNumberUntilASignalAndThenRemovesTheLink) {
    for (int signal : {SIGTERM, SIGINT}) {
        TempDir dir;
        Sim sim({"--com", "4", "--ports-dir", dir.path().string()});
        const std::string line = sim.Line();
        const std::string prefix = "vt640-sim: serving COM4 on ";
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        const std::string device =
            line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size());
        EXPECT_EQ(device.rfind("/dev/pts/", 0), 0u) << line;
        EXPECT_EQ(fs::canonical(dir.path() / "COM4"), device);
        sim.Signal(signal);
        EXPECT_EQ(sim.Wait(), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "COM4")));
    }
}

TEST(SimProcess, NamesEachModuleWithItsOwnRate) {
    TempDir dir;
    Sim sim({"--ports-dir", dir.path().string(), "--modules", "1,2@19200,7@2400"});
    const std::string line = sim.Line();
    EXPECT_NE(line.find("modules 1,2@19200,7@2400 at 9600 baud"), std::string::npos) << line;
}

TEST(SimProcess, FindsTheMapDirectoryInTheEnvironment) {
    TempDir dir;
    Sim sim({"--com", "9"}, {"VT640_PORTS_DIR=" + (dir.path() / "map").string()});
    ASSERT_NE(sim.Line().find("serving COM9"), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "map" / "COM9"));
}

TEST(SimProcess, HangsUpAfterNFramesAndEnds) {
    TempDir dir;
    const fs::path trace = dir.path() / "trace.txt";
    Sim sim({"--ports-dir", dir.path().string(), "--hangup-after", "3", "--trace", trace.string()});
    ASSERT_NE(sim.Line().find("serving COM1"), std::string::npos);
    const UniqueFd port = OpenPort(dir.path() / "COM1", B9600);
    const Frame autoSend = AutoSendCommand(0);
    ASSERT_EQ(::write(port.Get(), autoSend.bytes.data(), autoSend.size), autoSend.size);

    // The PC's side gets the three replies, then the hang-up.
    std::string got;
    for (;;) {
        pollfd p{port.Get(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 2000), 1);
        char buffer[256];
        const ssize_t n = ::read(port.Get(), buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got.size(), 33u);
    EXPECT_NE(sim.Line().find("hung up after 3 frames"), std::string::npos);
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "COM1")));

    const std::string text = Slurp(trace);
    std::size_t tx = 0;
    for (std::size_t at = 0; (at = text.find("\ttx\t", at)) != std::string::npos; ++at) ++tx;
    EXPECT_EQ(tx, 3u) << text;
    EXPECT_NE(text.find("\trx\t02 43 54 4E 41 26 0D\tCTN module 1 -> auto send"), std::string::npos)
        << text;
}

TEST(SimProcess, RefusesWithAClearMessage) {
    TempDir dir;
    fs::create_symlink("/dev/null", dir.path() / "COM2");
    struct Case {
        std::vector<std::string> args;
        const char* says;
        int code;
    };
    const std::string ports = dir.path().string();
    const Case cases[] = {
        {{"--ports-dir", ports, "--com", "2"}, "already leads to /dev/null", 1},
        {{"--ports-dir", ports, "--com", "0"}, "--com", 2},
        {{"--ports-dir", ports, "--modules", "1,40"}, "--modules", 2},
        {{"--ports-dir", ports, "--baud", "1200"}, "--baud", 2},
        {{"--ports-dir", ports, "--profile", "zigzag"}, "--profile", 2},
        {{"--ports-dir", ports, "--drop", "2"}, "--drop", 2},
        {{"--ports-dir", ports, "--colour", "red"}, "--colour", 2},
        {{"--ports-dir", ports, "extra"}, "extra", 2},
        {{"--ports-dir", ports, "--modules", "1,2@1200"}, "--modules", 2},
        {{"--ports-dir", ports, "--modules", "2@fast"}, "--modules", 2},
        {{"--ports-dir", ports, "--latency", "-1"}, "--latency", 2},
    };
    for (const auto& c : cases) {
        Sim sim(c.args);
        const std::string line = sim.Line();
        EXPECT_NE(line.find(c.says), std::string::npos) << line;
        EXPECT_EQ(sim.Wait(), c.code) << line;
    }
    EXPECT_EQ(fs::read_symlink(dir.path() / "COM2"), "/dev/null");
}

// Both answer at once, serve nothing and link nothing.
TEST(SimProcess, AnswersVersionAndHelpWithoutServing) {
    TempDir dir;
    const std::string ports = dir.path().string();
    struct Case {
        const char* arg;
        const char* says;
    };
    for (const Case& c :
         {Case{"--version", "vt640-sim " VT640_VERSION}, Case{"--help", "A virtual VT640"}}) {
        Sim sim({"--ports-dir", ports, c.arg});
        const std::string line = sim.Line();
        EXPECT_NE(line.find(c.says), std::string::npos) << c.arg << ": " << line;
        EXPECT_EQ(sim.Wait(), 0) << c.arg;
        EXPECT_TRUE(fs::is_empty(dir.path())) << c.arg;
    }
}

}  // namespace
}  // namespace vt640::sim
