/*
 * Gives each settings test a private temporary tree with machine, user, program and data folders,
 * and a catalog of three codec names. SetUp creates every folder but the user one, which WriteUser
 * creates on demand, so a test can start without a per-user folder. Start sets the catalog before
 * loading a new CPhoneSettings from these locations and records a test failure if loading fails.
 * UserValue reads back what ended up in the per-user file.
 */
#pragma once
// A settings store over temporary machine-wide, per-user and data folders.
#include <gtest/gtest.h>

#include <string>

#include "app/ICodecCatalog.h"
#include "app/PhoneSettings.h"
#include "platform/IniFile.h"
#include "tests/ini/TempDir.h"

class SettingsFixture : public ::testing::Test {
protected:
    TempDir dir;
    FixedCodecCatalog catalog{{"PCMU", "PCMA", "GSM"}};

    SettingsLocations Locations() const {
        return {dir.File("machine/Phone.ini"), dir.File("user"), dir.File("bin"), dir.File("data")};
    }
    std::string MachineIni() const { return dir.File("machine/Phone.ini"); }
    std::string UserIni() const { return dir.File("user/Phone.ini"); }

    void SetUp() override {
        for (const char* sub : {"machine", "bin", "data"}) std::filesystem::create_directories(dir.File(sub));
    }
    void WriteMachine(const std::string& text) const { dir.Write("machine/Phone.ini", text); }
    void WriteUser(const std::string& text) const {
        std::filesystem::create_directories(dir.File("user"));
        dir.Write("user/Phone.ini", text);
    }
    // A freshly loaded store, as at a program start.
    std::unique_ptr<CPhoneSettings> Start() const {
        auto settings = std::make_unique<CPhoneSettings>();
        settings->SetCodecCatalog(&catalog);
        EXPECT_TRUE(settings->Load(Locations()));
        return settings;
    }
    std::optional<std::string> UserValue(const std::string& section, const std::string& key) const {
        return platform::IniReadValue(UserIni(), section, key);
    }
};
