/*
 * Tests how the settings object looks up translated strings. Each test writes language files into
 * the fixture's data folder, starts settings, and compares what GetString returns with the English
 * text the caller passes in, which is the fallback. SetLanguage changes which file is read and
 * stores the chosen name in the user's Global/Language value. A fresh Start then reads that stored
 * name back. The last test reads the shipped English file from the build tree through the platform
 * INI helpers directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ProgramPaths.h"
#include "tests/app/SettingsFixture.h"

namespace {

class Strings : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        // main.empty is written with an empty value, so the test can show that an empty entry
        // falls back like a missing one.
        dir.Write("data/strings_en.ini", "[Strings]\nlan.name=English\nmain.title=Tevra VoIP Client\nmain.empty=\n");
        // This file holds only main.title, so every other key looked up while it is selected falls
        // back.
        dir.Write("data/strings_xx.ini", "[Strings]\nmain.title=Xx Title\n");
    }
};

TEST_F(Strings, LookupFallsBackToTheCallersEnglish) {
    auto s = Start();
    EXPECT_EQ(s->GetString("", "English text"), "");
    EXPECT_EQ(s->GetString("main.title", "fallback"), "Tevra VoIP Client");
    // Keys match whatever their case.
    EXPECT_EQ(s->GetString("MAIN.TITLE", "fallback"), "Tevra VoIP Client");
    EXPECT_EQ(s->GetString("main.empty", "Empty in file"), "Empty in file");
    EXPECT_EQ(s->GetString("main.none", "Not in file"), "Not in file");
    // A 1500-character fallback comes back as 1023 characters, so results are capped at that
    // length.
    EXPECT_EQ(s->GetString("main.none", std::string(1500, 'e')), std::string(1023, 'e'));
    // A settings object that was never started answers with the fallback text.
    CPhoneSettings unloaded;
    EXPECT_EQ(unloaded.GetString("main.title", "Before load"), "Before load");
}

TEST_F(Strings, SetLanguageSwitchesFilesAndStoresTheName) {
    auto s = Start();
    s->SetLanguage("strings_xx.ini");
    EXPECT_EQ(s->GetString("main.title", "fallback"), "Xx Title");
    EXPECT_EQ(s->GetString("main.empty", "English"), "English");
    // A plain file name is accepted even when no such file exists; lookups then fall back.
    s->SetLanguage("strings_missing.ini");
    EXPECT_EQ(s->GetString("main.title", "English title"), "English title");
    EXPECT_EQ(UserValue("Global", "Language"), "strings_missing.ini");
    EXPECT_EQ(Start()->GetLanguageFilePath(), dir.File("data/strings_missing.ini"));
}

TEST_F(Strings, LanguageOutsideTheDataFolderIsRefused) {
    auto s = Start();
    s->SetLanguage("strings_xx.ini");
    // Parent references, absolute paths, subfolders, a bare ".." and an empty name are each
    // refused. Language, the file path and the stored value all stay at the last accepted name.
    for (const char* bad : {"../strings_xx.ini", "/etc/passwd", "sub/strings.ini", "..", ""}) {
        s->SetLanguage(bad);
        EXPECT_EQ(s->Language, "strings_xx.ini") << bad;
        EXPECT_EQ(s->GetLanguageFilePath(), dir.File("data/strings_xx.ini")) << bad;
    }
    EXPECT_EQ(UserValue("Global", "Language"), "strings_xx.ini");
}

TEST_F(Strings, Utf16LanguageFile) {
    std::u16string text = u"[Strings]\r\nmain.title=T\u00E9vra\r\n";
    std::string bytes = "\xFF\xFE";
    // Builds UTF-16LE after the FF FE byte order mark, low byte first, so é (U+00E9) becomes E9
    // 00.
    for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    dir.Write("data/strings_fr.ini", bytes);
    auto s = Start();
    s->SetLanguage("strings_fr.ini");
    // The UTF-16 text must come back as UTF-8: é is C3 A9.
    EXPECT_EQ(s->GetString("main.title", "x"), "T\xC3\xA9vra");
}

TEST_F(Strings, LookupsOnOtherThreadsWhileTheLanguageChanges) {
    auto s = Start();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            std::string title = s->GetString("main.title", "English");
            // The reader may only ever see one of the two full titles, never the fallback text.
            ASSERT_TRUE(title == "Tevra VoIP Client" || title == "Xx Title") << title;
        }
    });
    for (int i = 0; i < 50; ++i) s->SetLanguage(i % 2 ? "strings_en.ini" : "strings_xx.ini");
    stop = true;
    reader.join();
}

TEST(ShippedLanguageFile, IsInTheBuildTreesDataFolderWithEveryOwnKey) {
    EXPECT_EQ(platform::ProgramDataDir(), std::filesystem::path(TEVRA_BUILD_DATA_DIR).lexically_normal().string());
    std::string path = std::string(TEVRA_BUILD_DATA_DIR) + "/strings_en.ini";
    ASSERT_TRUE(platform::IniFileExists(path));
    EXPECT_EQ(platform::IniReadValue(path, "Strings", "lan.name"), "English");
    EXPECT_EQ(platform::IniReadValue(path, "Strings", "main.title"), "Tevra VoIP Client");
    EXPECT_EQ(platform::IniReadValue(path, "Strings", "dlg.login.title"), "Login to Tevra Phone System");
    EXPECT_EQ(platform::IniReadValue(path, "Strings", "main.msg.rst"),
              "To apply these changes you should restart the Tevra VoIP Client");
    EXPECT_EQ(platform::IniReadValue(path, "Strings", "main.btn.line"), "Line &%d");
    // Start at log-in is the desktop's autostart entry, and the file says so
    // as the Preferences page's own default does.
    EXPECT_EQ(platform::IniReadValue(path, "Strings", "dlg.pref.cb.arun"), "Automatically &run when I log in");
    auto entries = platform::IniReadSection(path, "Strings");
    // Every shipped entry must have a non-empty value, must not mention Windows, and must have a
    // key with no uppercase ASCII letters.
    EXPECT_GT(entries.size(), 150u);
    for (const auto& entry : entries) {
        EXPECT_FALSE(entry.value.empty()) << entry.key;
        EXPECT_EQ(entry.value.find("Windows"), std::string::npos) << entry.key << "=" << entry.value;
        for (char c : entry.key) EXPECT_FALSE(c >= 'A' && c <= 'Z') << entry.key;
    }
}

}  // namespace
