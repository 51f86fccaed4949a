#include "tunnel/log/LPLogger.h"

#include <algorithm>
#include <atomic>

#include "tunnel/config/ProfileNumbers.h"
#include "tunnel/log/LogPaths.h"
#include "tunnel/log/LogRecord.h"
#include "tunnel/log/LogSeverity.h"

namespace tunnel {
namespace {

// install sets it; the destructor clears it only while it still points at that logger.
std::atomic<LPLogger*> installed{nullptr};

// Configured paths are cut to 259 characters and formats to 1023 before use.
constexpr size_t kMaxPathChars = 259;
constexpr size_t kMaxFormatChars = 1023;

// The key's name as the outputs root lists it: up to its first blank.
std::string outputNameOfKey(const std::string& key) { return key.substr(0, key.find_first_of(" \t=")); }

}  // namespace

LPLogger::LPLogger(const std::string& iniPath, const std::string& logBase)
    : config_(iniPath), logBase_(logBase), logDirectory_(logBase) {
    LogConfigNode outputsRoot = config_.outputsRoot();
    if (outputsRoot.exists()) {
        if (auto path = outputsRoot.logPath()) {
            std::string configured = path->substr(0, kMaxPathChars);
            // A folder that does not resolve inside logBase_ is refused and logs stay in logBase_.
            if (auto resolved = ResolveLogDirectory(logBase_, configured))
                logDirectory_ = *resolved;
            else
                refuse("refused log folder '" + configured + "': it must be a folder inside " + logBase_);
        }
        std::string standInName;
        std::unique_ptr<LogOutput> standIn;
        for (const platform::IniEntry& entry : outputsRoot.entries()) {
            std::string name = outputNameOfKey(entry.key);
            // An entry whose value gives 0 is skipped, and so is a name already made: the first
            // entry for a name wins.
            if (ProfileNumber(entry.value, 0) == 0 || registry_.count(name)) continue;
            if (auto made = createOutput(name))
                registry_[name] = std::move(made);
            else if (!standIn && (standIn = standInFor(name)))
                standInName = name;
        }
        // A log file that cannot be made (a state folder the service cannot
        // write) must not leave the service without a log: standard error,
        // which the journal keeps, takes the first such output's entries,
        // unless an output writes there already.
        const bool toStandardError = std::any_of(registry_.begin(), registry_.end(), [](const auto& output) {
            return dynamic_cast<const LogDebugOutput*>(output.second.get()) != nullptr;
        });
        if (standIn && !toStandardError) {
            registry_[standInName] = std::move(standIn);
            refuse("log output " + standInName + ": its entries go to standard error instead");
        }
    } else {
        // Without configured outputs, only the most important entries reach
        // standard error, as bare messages.
        auto debug = createLogOutput("dbg:", true, logDirectory_);
        registry_["DbgOut"] = std::move(debug);
    }
    // The root refers to the outputs by raw pointer; registry_ owns them.
    for (auto& [name, output] : registry_) root_.outputs.push_back(output.get());
    defaultSource_.subsystem = "";
    defaultSource_.className = "";
    defaultSource_.config = &root_;
    // Building the root subsystem here caches it before any record asks for it.
    subsystemConfig("");

    // Refusals are logged only now, at Critical level 0, because before this point there were no
    // outputs to write them to.
    for (const std::string& why : refusals_) {
        LogRecord record(&kFallbackLogMethod, __FILE__, __LINE__);
        record.bind(root_, defaultSource_);
        if (record.isEnabled(LogSeverity::Critical, 0)) {
            record.stream() << why;
            record.commit();
        }
    }
}

LPLogger::~LPLogger() {
    LogRecord record(nullptr, nullptr, 0);
    record.bind(root_, defaultSource_);
    if (record.isEnabled(LogSeverity::Debug, 2)) {
        record.stream() << "Closing logger";
        record.commit();
    }
    LPLogger* self = this;
    // compare_exchange clears the pointer only if this logger is the one installed; another
    // installed logger stays.
    installed.compare_exchange_strong(self, nullptr);
}

LPLogger* LPLogger::current() { return installed.load(std::memory_order_acquire); }

void LPLogger::install(LPLogger* logger) { installed.store(logger, std::memory_order_release); }

void LPLogger::refuse(const std::string& why) { refusals_.push_back(why); }

std::unique_ptr<LogOutput> LPLogger::createOutput(const std::string& name) {
    LogConfigNode section = config_.outputSection(name);
    if (!section.exists()) return nullptr;
    std::string file = section.file().value_or("");
    if (file.empty()) file = "dbg:";
    const std::optional<std::string> keep = section.keepBackup();
    bool keepBackup = ProfileNumber(keep, 0) != 0;
    // The previous run's file is kept unless backups are turned off: the log
    // of a run that crashed is what the user needs, and the restart that
    // follows would otherwise empty it.
    bool keepPreviousRun = !keep || keepBackup;
    std::string why;
    std::unique_ptr<LogOutput> output = createLogOutput(file, keepBackup, logDirectory_, &why, keepPreviousRun);
    if (!output) {
        refuse("log output " + name + ": " + why);
        return nullptr;
    }
    configure(*output, section);
    return output;
}

std::unique_ptr<LogOutput> LPLogger::standInFor(const std::string& name) {
    LogConfigNode section = config_.outputSection(name);
    if (!section.exists()) return nullptr;
    std::unique_ptr<LogOutput> output = createLogOutput("dbg:", false, logDirectory_);
    configure(*output, section);
    return output;
}

void LPLogger::configure(LogOutput& output, const LogConfigNode& section) {
    std::string severity = section.severity().value_or("");
    // An empty severity lets every severity through; level defaults to 2 and the file size limit
    // to 0.
    output.severityMask = severity.empty() ? uint32_t(LogSeverity::All) : SeverityMaskFromText(severity);
    output.level = ProfileNumber(section.level(), 2);
    output.maxFileSizeKB = ProfileNumber(section.maxFileSizeKB(), 0);
    std::string format = section.format().value_or("").substr(0, kMaxFormatChars);
    if (!format.empty()) output.format.parse(format);
    // The default template is used when no format is configured or the configured one parsed to
    // nothing.
    if (output.format.empty()) output.format.parse(kDefaultLogTemplate);
}

LogOutput* LPLogger::output(const std::string& name) const {
    auto found = registry_.find(name);
    return found == registry_.end() ? nullptr : found->second.get();
}

LogOutput* LPLogger::findOrCreateOutput(const std::string& name) {
    if (LogOutput* existing = output(name)) return existing;
    std::unique_ptr<LogOutput> made = createOutput(name);
    if (!made) return nullptr;
    LogOutput* raw = made.get();
    registry_[name] = std::move(made);
    return raw;
}

const LogSubsystem& LPLogger::subsystemConfig(const std::string& subsystem) {
    std::lock_guard guard(configsLock_);
    // operator[] makes an empty slot that is filled under the lock, so concurrent callers for one
    // subsystem share a single configuration.
    auto& slot = subsystems_[subsystem];
    if (!slot) {
        slot = std::make_unique<LogSubsystem>();
        slot->configure(config_.subsystemSection(subsystem), root_, *this);
    }
    return *slot;
}

const LogSubsystem& LPLogger::classConfig(const std::string& className, const std::string& subsystem) {
    const LogSubsystem& parent = subsystemConfig(subsystem);
    if (className.empty()) return parent;
    std::lock_guard guard(configsLock_);
    // Class and subsystem are joined with "@" so one class name used in two subsystems gets
    // separate settings.
    auto& slot = classes_[className + "@" + subsystem];
    if (!slot) {
        slot = std::make_unique<LogSubsystem>();
        LogConfigNode subsystemSection = config_.subsystemSection(subsystem);
        if (subsystemSection.exists())
            slot->configure(config_.classSection(subsystemSection, className), parent, *this);
        else
            *slot = parent;
    }
    return *slot;
}

std::string MethodText(const LogMethod& method) {
    std::ostringstream out;
    LPLogger* logger = LPLogger::current();
    // With no logger installed, the method is written against an empty source.
    WriteLogMethod(out, method, logger ? logger->defaultSource() : LogSource{"", "", nullptr});
    return out.str();
}

}  // namespace tunnel
