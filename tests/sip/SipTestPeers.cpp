#include "SipTestPeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace siptest {

namespace {

int BoundSocket(int type, int port) {
    int s = socket(AF_INET, type, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

int LocalPort(int s) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

}  // namespace

// Signalling ports for test peers come from 10600-15999: below the kernel's
// ephemeral range, which every socket bound to port 0 draws from (our stacks,
// media sockets, the peers' own sockets), above the tunnel service's relay
// ports (10000-10500, taken as calls come and go in other tests), and below
// the media ranges the tests pick from 20000 up. Tests running side by side then only meet each
// other here, at random, and each port is checked free for UDP and TCP.
// A test draws its ports before it starts whatever binds them, so a free port
// is not yet a taken one: a port once given is not given again in this
// process, or two roles of one test could share it (a service's tunnel
// dialling its own SIP port). The record is forgotten only when most of the
// range has been given.
int FreePort() {
    static std::mt19937 random(std::random_device{}());
    static std::mutex lock;
    static std::set<int> given;
    constexpr int kFirst = 10600, kCount = 5400;
    std::lock_guard guard(lock);
    if (given.size() > kCount * 3 / 4) given.clear();
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = kFirst + static_cast<int>(random() % kCount);
        if (given.count(port)) continue;
        int u = BoundSocket(SOCK_DGRAM, port);
        if (u < 0) continue;
        int t = BoundSocket(SOCK_STREAM, port);
        close(u);
        if (t < 0) continue;
        close(t);
        given.insert(port);
        return port;
    }
    return -1;
}

std::string ScenarioDir() { return TEVRA_SIP_SCENARIO_DIR; }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

namespace {

// Folders made here go when the process ends, logs and all; set
// TEVRA_KEEP_TEST_DIRS to keep them for a look after a failure.
std::mutex gMadeDirsLock;
std::vector<std::string>* gMadeDirs = new std::vector<std::string>;  // outlives every exit handler

void RemoveMadeDirs() {
    if (std::getenv("TEVRA_KEEP_TEST_DIRS")) return;
    std::lock_guard guard(gMadeDirsLock);
    std::error_code ignored;
    for (const std::string& dir : *gMadeDirs) std::filesystem::remove_all(dir, ignored);
    gMadeDirs->clear();
}

}  // namespace

std::string MakeTempDir() {
    char tmpl[] = "/tmp/tevra-sip-XXXXXX";
    if (!mkdtemp(tmpl)) return "/tmp";
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(RemoveMadeDirs); });
    std::lock_guard guard(gMadeDirsLock);
    gMadeDirs->push_back(tmpl);
    return tmpl;
}

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& logPath) {
    logPath_ = logPath;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // posix_spawn, not fork: the child of a threaded test must not run our
    // code between fork and exec (a lock another thread held at the fork
    // stays held there). The group of its own lets Stop end the child's own
    // children too (a registrar's workers outlive a main process killed).
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    int failed = posix_spawnp(&pid, args[0], &files, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    if (failed) return false;
    pid_ = pid;
    group_ = pid;
    exitStatus_ = -1;
    return true;
}

bool ChildProcess::Running() { return Wait(0) < 0 && pid_ > 0; }

int ChildProcess::Wait(int timeoutMs) {
    if (pid_ < 0) return exitStatus_;
    for (int waited = 0;; waited += 20) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitStatus_;
        }
        if (waited >= timeoutMs) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ChildProcess::Stop() {
    if (group_ < 0) return;
    kill(-group_, SIGTERM);
    if (pid_ > 0 && Wait(3000) < 0) {
        kill(-group_, SIGKILL);
        Wait(3000);
    }
    kill(-group_, SIGKILL);  // whatever of the group is still there
    group_ = -1;
}

std::string ChildProcess::State() const {
    if (pid_ < 0) return "ended";
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::ifstream wchan("/proc/" + std::to_string(pid_) + "/wchan");
    std::string line, channel;
    std::getline(stat, line);
    std::getline(wchan, channel);
    return line.substr(0, line.find(')') + 3) + " waiting in " + (channel.empty() ? "?" : channel);
}

std::string ChildProcess::Log() const { return ReadFile(logPath_); }

std::string SippTrace(const std::string& dir) {
    std::string trace;
    for (const char* name : {"/sipp_err.log", "/sipp_msg.log"})
        if (std::filesystem::exists(dir + name)) trace += std::string("--- sipp") + name + " ---\n" + ReadFile(dir + name);
    return trace;
}

namespace {

// Whether a socket of this process's network is bound to the port (a TCP one
// listening), from /proc/self/net/{udp,tcp}: "sl local_address:PORT ... st".
bool PortBound(bool tcp, int port) {
    std::ifstream table(tcp ? "/proc/self/net/tcp" : "/proc/self/net/udp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state)) continue;
        const size_t colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
        if (!tcp || state == "0A") return true;
    }
    return false;
}

}  // namespace

bool StartSippServer(ChildProcess& sipp, const std::string& scenario, int port, const std::string& dir,
                     const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"sipp", "-sf", ScenarioDir() + "/" + scenario, "-i", "127.0.0.1",
                                     "-p", std::to_string(port), "-m", "1", "-timeout", "40s", "-timeout_error",
                                     "-nostdin", "-trace_err", "-trace_msg", "-error_file", dir + "/sipp_err.log",
                                     "-message_file", dir + "/sipp_msg.log"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!sipp.Start(argv, dir + "/sipp.out")) return false;
    // sipp is ready once it has bound its port (TCP with "-t t1"); a port
    // taken by someone else makes sipp exit at once, which must not pass for
    // ready. The port is looked up in the kernel's socket table: probing it
    // by binding would hold it for a moment, and a sipp binding just then
    // would find it taken and exit.
    bool tcp = false;
    for (size_t i = 0; i + 1 < extra.size(); ++i)
        if (extra[i] == "-t" && extra[i + 1] != "u1" && extra[i + 1] != "un") tcp = true;
    for (int i = 0; i < 100; ++i) {
        if (PortBound(tcp, port)) {
            // The owner may be someone else, and sipp on its way out.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return sipp.Running();
        }
        if (!sipp.Running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return false;
}

bool StartSippClient(ChildProcess& sipp, const std::string& scenario, int port, int target, const std::string& dir,
                     const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"sipp", "127.0.0.1:" + std::to_string(target), "-sf",
                                     ScenarioDir() + "/" + scenario, "-i", "127.0.0.1", "-p", std::to_string(port),
                                     "-m", "1", "-timeout", "30s", "-timeout_error", "-nostdin", "-trace_err",
                                     "-trace_msg", "-error_file", dir + "/sipp_err.log", "-message_file",
                                     dir + "/sipp_msg.log"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return sipp.Start(argv, dir + "/sipp.out");
}

bool StartKamailio(ChildProcess& kamailio, int port, const std::string& password, const std::string& dir) {
    std::string cfg = dir + "/kamailio.cfg";
    {
        std::ofstream out(cfg);
        out << "#!KAMAILIO\n"
               "debug=2\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n"
               "listen=udp:127.0.0.1:" << port << "\n"
               "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"rr.so\"\nloadmodule \"pv.so\"\n"
               "loadmodule \"maxfwd.so\"\nloadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\n"
               "loadmodule \"textops.so\"\nloadmodule \"siputils.so\"\nloadmodule \"xlog.so\"\n"
               "loadmodule \"auth.so\"\n"
               "modparam(\"usrloc\", \"db_mode\", 0)\n"
               "modparam(\"registrar\", \"min_expires\", 1)\n"
               // Each request and reply is logged, so a failed test can show where a message stopped.
               "request_route {\n"
               "  xlog(\"L_NOTICE\", \"request $rm $ru from $si:$sp\\n\");\n"
               "  if (is_method(\"REGISTER\")) {\n"
               "    if (!pv_www_authenticate(\"$fd\", \"" << password << "\", \"0\")) {\n"
               "      www_challenge(\"$fd\", \"0\");\n      exit;\n    }\n"
               "    if (!save(\"location\")) { sl_reply_error(); }\n    exit;\n  }\n"
               "  if (is_method(\"OPTIONS\") && $rU == $null) { sl_send_reply(\"200\", \"OK\"); exit; }\n"
               "  if (!lookup(\"location\")) { sl_send_reply(\"404\", \"Not Found\"); exit; }\n"
               "  xlog(\"L_NOTICE\", \"relay $rm to $ru\\n\");\n"
               "  record_route();\n  t_relay();\n}\n"
               "onreply_route {\n  xlog(\"L_NOTICE\", \"reply $rs $rm from $si:$sp\\n\");\n}\n";
    }
    std::vector<std::string> argv = {"kamailio", "-f", cfg, "-w", dir, "-Y", dir, "-DD", "-E"};
    if (!kamailio.Start(argv, dir + "/kamailio.out")) return false;
    // Ready when it answers an OPTIONS.
    int s = BoundSocket(SOCK_DGRAM, 0);
    if (s < 0) return false;
    int local = LocalPort(s);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
        std::string options = "OPTIONS sip:127.0.0.1:" + std::to_string(port) +
                              " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(local) +
                              ";branch=z9hG4bKprobe" + std::to_string(i) +
                              "\r\nFrom: <sip:probe@127.0.0.1>;tag=p\r\nTo: <sip:127.0.0.1>\r\nCall-ID: probe" +
                              std::to_string(i) + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        sendto(s, options.data(), options.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) ready = true;
    }
    close(s);
    return ready;
}

void RecordingLineListener::Add(const LineEvent& e) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(e);
    cv_.notify_all();
}

bool RecordingLineListener::WaitFor(const std::string& kind, int count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(lock_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        int n = 0;
        for (const auto& e : events_) n += e.kind == kind;
        return n >= count;
    });
}

int RecordingLineListener::Count(const std::string& kind) const {
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (const auto& e : events_) n += e.kind == kind;
    return n;
}

std::vector<LineEvent> RecordingLineListener::Events() const {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
}

std::vector<LineEvent> RecordingLineListener::Events(const std::string& kind) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<LineEvent> out;
    for (const auto& e : events_)
        if (e.kind == kind) out.push_back(e);
    return out;
}

}  // namespace siptest
