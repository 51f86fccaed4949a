#pragma once
// Keeps the lines logged before the log file is open, so the log can take
// them once it is: the program's objects are built (the phone engine, the
// window) and the settings load, which name the log's level and folder,
// before the log can be opened. From construction until HandOver it is the
// process's log sink; on the ways out that never open the log it stops being
// the sink when it goes, and its lines go with it.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CLogFile;

class EarlyLogLines {
public:
    EarlyLogLines();
    ~EarlyLogLines();
    EarlyLogLines(const EarlyLogLines&) = delete;
    EarlyLogLines& operator=(const EarlyLogLines&) = delete;

    // Writes the kept lines into log, which is the sink from now on (its
    // path is set, so it has made itself the sink).
    void HandOver(CLogFile& log);

private:
    // Enough for any start-up; a runaway writer cannot take the memory.
    static constexpr size_t kMaxLines = 1000;
    struct Kept {
        std::mutex lock;
        std::vector<std::pair<int, std::string>> lines;
    };
    std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
    bool handedOver_ = false;
};
