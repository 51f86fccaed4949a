#pragma once
// A settings store over temporary folders with two profiles, and recorders
// for what the settings dialogs hand to the running phone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QString>

#include "tests/support/FakeAutostart.h"
#include "platform/Autostart.h"
#include "platform/SoundDevice.h"
#include "support/Pictures.h"
#include "tests/app/SettingsFixture.h"
#include "ui/dialogs/ConnectionActions.h"

// Painting a widget (a grab, or a shown dialog's event loop) runs image
// conversions on Qt's own worker threads, which synchronise through futexes
// in the uninstrumented Qt libraries that ThreadSanitizer cannot see.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kQtPaintsUnseenByTsan = true;
#else
inline constexpr bool kQtPaintsUnseenByTsan = false;
#endif

// The pictures are for people and come from the other builds.
inline void SaveDialogPicture(QWidget& widget, const QString& name) {
#if defined(__SANITIZE_THREAD__)
    (void)widget;
    (void)name;
#else
    EXPECT_FALSE(tevra::test::SavePicture(widget, name).isEmpty()) << name.toStdString();
#endif
}

class RecordingConnectionActions : public IConnectionActions {
public:
    TunnelInfo tunnel;
    std::vector<tunnelcfg::PageValues> reconnects;
    std::vector<std::vector<std::string>> codecCalls;

    TunnelInfo GetTunnelInfo() const override { return tunnel; }
    void ReconnectTunnel(const tunnelcfg::PageValues& values) override { reconnects.push_back(values); }
    void SetCodecs(const std::vector<std::string>& names) override { codecCalls.push_back(names); }
};

class FakeSoundSystem : public platform::SoundSystem {
public:
    std::vector<platform::SoundDeviceInfo> playback, capture;
    std::vector<platform::SoundDeviceInfo> ListDevices(platform::SoundDirection direction) override {
        return direction == platform::SoundDirection::Playback ? playback : capture;
    }
    std::shared_ptr<platform::SoundDevice> OpenDevice(platform::SoundDirection, const std::string&) override {
        return nullptr;
    }
};

using FakeAutostart = tevra::test::FakeAutostart;

// Two profiles in the per-user Phone.ini: "Office" (phone system, active) and
// "Provider" (SIP account).
class SettingsDialogFixture : public SettingsFixture {
protected:
    std::unique_ptr<CPhoneSettings> settings;
    RecordingConnectionActions actions;

    void SetUp() override {
        SettingsFixture::SetUp();
        WriteUser(
            "[Global]\nActiveProfile=0\nSoftPhoneMode=1\n"
            "[Connection0]\nProfileName=Office\nSIPServer=pbx.example\nSIPPortSrv=5060\nAuthExt=201\nAuthPin=1234\n"
            "AuthMode=0\ncodecs=PCMU;PCMA;GSM\n"
            "[Connection1]\nProfileName=Provider\nSIPServer=sip.example\nAuthMode=1\nAuthAccount=acc\nAuthId=id\n"
            "AuthPwd=pw\ncodecs=PCMA;PCMU;GSM\n");
        settings = Start();
    }

    std::string Saved(size_t profile, const std::string& key) const {
        return UserValue(ConnectionProfile::SectionName(profile), key).value_or("<absent>");
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& p : settings->profiles) names.push_back(p.ProfileName);
        return names;
    }
};
