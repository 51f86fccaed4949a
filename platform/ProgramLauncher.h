#pragma once
// Starts a program in the background and forgets it: no shell, the arguments
// passed as they are, the child's exit collected so it never lingers as a
// zombie. The stand-in for "open this program with these parameters".
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class IProgramLauncher {
public:
    virtual ~IProgramLauncher() = default;
    // program: a path, or a bare name looked up in PATH. False when it could
    // not be started.
    virtual bool Launch(const std::string& program, const std::vector<std::string>& arguments) = 0;
};

class ProgramLauncher : public IProgramLauncher {
public:
    ProgramLauncher();
    // Stops watching; children still running are left to run.
    ~ProgramLauncher() override;
    ProgramLauncher(const ProgramLauncher&) = delete;
    ProgramLauncher& operator=(const ProgramLauncher&) = delete;

    bool Launch(const std::string& program, const std::vector<std::string>& arguments) override;
    // Children started here that have not ended yet.
    size_t Running() const;

private:
    void Reap();

    mutable std::mutex lock_;
    std::map<int, int> children_;  // pidfd -> pid
    int wakeFd_ = -1;
    bool stopping_ = false;
    std::thread reaper_;
};

// Records launches instead of starting anything.
class FakeProgramLauncher : public IProgramLauncher {
public:
    struct Launched {
        std::string program;
        std::vector<std::string> arguments;
    };
    bool result = true;
    std::vector<Launched> launched;

    bool Launch(const std::string& program, const std::vector<std::string>& arguments) override {
        launched.push_back({program, arguments});
        return result;
    }
};

}  // namespace platform
