#pragma once
// A logger built from a small ini file in a temporary folder, with its log
// folder beside it, installed for the test's duration.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "tunnel/log/LPLogger.h"

class LoggerFixture {
public:
    explicit LoggerFixture(const std::string& ini) {
        iniPath_ = dir_.Write("TevraTunnel.ini", ini);
        logBase_ = dir_.File("state/tevra");
        logger_ = std::make_unique<tunnel::LPLogger>(iniPath_, logBase_);
        tunnel::LPLogger::install(logger_.get());
    }
    ~LoggerFixture() { Close(); }

    // Ends the logger (its closing entry included) so files can be read whole.
    void Close() {
        tunnel::LPLogger::install(nullptr);
        logger_.reset();
    }

    tunnel::LPLogger& logger() { return *logger_; }
    const std::string& logBase() const { return logBase_; }
    const TempDir& dir() const { return dir_; }
    std::string Read(const std::string& relative) const { return TempDir::Read(logBase_ + "/" + relative); }

    // Every file below the temporary folder, relative to it.
    std::vector<std::string> Files() const {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path()))
            if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), dir_.path()).string());
        std::sort(files.begin(), files.end());
        return files;
    }

private:
    TempDir dir_;
    std::string iniPath_;
    std::string logBase_;
    std::unique_ptr<tunnel::LPLogger> logger_;
};
