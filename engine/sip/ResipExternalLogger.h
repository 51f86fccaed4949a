#pragma once
// Writes the SIP library's own log to "ResipLog.log" in the program's log
// folder. The file is created (truncated) when the SIP stack is built and
// receives lines only once Stack::SetupLogging has routed the library's log here.
#include <cstdio>
#include <mutex>
#include <string>

class ResipExternalLogger {
public:
    static ResipExternalLogger& Instance();

    // The folder the file goes in. Until set: $XDG_STATE_HOME/tevra, else
    // ~/.local/state/tevra. Set it before the stack is built; a new folder
    // closes the file of the old one.
    void SetLogFolder(const std::string& folder);
    std::string GetLogFolder() const;
    std::string GetLogPath() const;

    // Creates (truncates) the file once; later calls do nothing. A file that
    // cannot be opened leaves the logger failed and every write dropped.
    void Open();
    // One entry from the library; written and flushed at once. Always true.
    bool operator()(const std::string& text);
    void Close();

    ~ResipExternalLogger();

private:
    ResipExternalLogger() = default;
    static std::string DefaultFolder();
    mutable std::mutex lock_;
    std::string folder_;
    FILE* file_ = nullptr;
    bool opened_ = false;
};
