#pragma once
// Starting a program when the user logs in: a desktop entry in the user's
// XDG autostart folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart).
#include <string>

namespace platform {

class IAutostart {
public:
    virtual ~IAutostart() = default;
    virtual bool IsEnabled() const = 0;
    // Writes or removes the entry. True when the folder now says what was asked.
    virtual bool SetEnabled(bool enable) = 0;
};

class XdgAutostart : public IAutostart {
public:
    // entryName: the file's name without ".desktop"; program: the absolute
    // path started at log-in; displayName: the entry's Name.
    XdgAutostart(std::string entryName, std::string program, std::string displayName);

    bool IsEnabled() const override;
    bool SetEnabled(bool enable) override;

    // The entry's file in the current autostart folder.
    std::string EntryPath() const;
    // The "Exec" value for a program path: quoted, with the characters the
    // desktop-entry rules reserve escaped. Empty for a path that cannot be
    // written (not absolute, or holding a control character).
    static std::string ExecValue(const std::string& program);

private:
    std::string entryName_;
    std::string program_;
    std::string displayName_;
};

}  // namespace platform
