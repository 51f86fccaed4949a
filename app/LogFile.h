#pragma once
// The softphone's diagnostic text log. Every line of the program's own code
// and, once a path is set, every engine line of platform::Log goes here; a
// line is written when its level does not exceed the log's level. The file is
// opened and closed for each line, so it can be read, moved or emptied while
// the program runs.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct LineSettings;

class CLogFile {
public:
    // The local time of day lines are stamped with; tests inject their own.
    using Clock = std::function<std::tm()>;

    CLogFile();
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // The path becomes folder + "/" + fileName. From then on this log is the
    // process-wide sink of platform::Log.
    void SetPath(std::string fileName, std::string folder);
    std::string GetPath() const;
    void SetLevel(int level);
    int GetLevel() const;
    void SetClock(Clock clock);

    // Empties the file (creates it when missing).
    void Truncate();
    // One line with the "[HH:MM:SS] " prefix; the caller's text carries its "\n".
    void Write(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Text without the prefix, to continue a line.
    void WriteRaw(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // A presence tuple at level 2. Takes any record with the fields of the
    // engine's presence record (id, dn, type, state, other, name, contact,
    // away, registered, sequence, attributes as an ordered map).
    template <class Presence>
    void DumpPresenceInfo(const Presence& info) {
        PresenceDump dump{info.id, info.dn, info.type, info.state, info.other, info.name, info.contact,
                          static_cast<unsigned>(static_cast<uint8_t>(info.away)),
                          static_cast<int>(info.registered), static_cast<long long>(info.sequence), {}};
        for (const auto& [key, value] : info.attributes) dump.attributes.emplace_back(key, value);
        DumpPresence(dump);
    }
    // The line configuration at level 1; the password is masked.
    void DumpLineSettings(const LineSettings& settings);

    struct PresenceDump {
        std::string id, dn, type, state, other, name, contact;
        unsigned away;
        int registered;
        long long sequence;
        std::vector<std::pair<std::string, std::string>> attributes;
    };
    void DumpPresence(const PresenceDump& dump);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};
