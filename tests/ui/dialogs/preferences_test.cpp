// The Preferences dialog: language and skin lists from the data folder, the
// sound-device lists, the ringing action, and what the dialog writes at once,
// on OK and not on Escape.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "SettingsDialogFixture.h"
#include "ui/dialogs/CSetPreferencesPage.h"
#include "ui/dialogs/PreferencesModel.h"

// Adds a fake sound system and autostart. The URLs the dialog would open are collected in opened
// instead.
class PreferencesTest : public SettingsDialogFixture {
protected:
    FakeSoundSystem sound;
    FakeAutostart autostart;
    std::vector<std::string> opened;

    void SetUp() override {
        SettingsDialogFixture::SetUp();
        // hw:1 appears in both lists. The ringing list shows three entries (the default plus two
        // playback devices), so each device list starts with a default entry.
        sound.playback = {{"hw:0", "Speakers"}, {"hw:1", "USB Headset"}};
        sound.capture = {{"hw:1", "USB Headset"}, {"hw:2", "Webcam"}};
    }
    // Writes a minimal language file; its lan.name is the text shown in the list.
    void Language(const std::string& file, const std::string& name) {
        dir.Write("data/" + file, "[Strings]\nlan.name=" + name + "\n");
    }
    // phoneState defaults to 4. The extension-page test shows that states 4 and 5 enable the
    // button and 0 does not.
    CSetPreferencesPage::Links Links(int phoneState = 4) {
        CSetPreferencesPage::Links links;
        links.sound = &sound;
        links.autostart = &autostart;
        links.phoneState = phoneState;
        links.openUrl = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        // Returns a fixed path in place of a file chooser, so Browse needs no user.
        links.chooseProgram = [](QWidget*) { return std::string("/opt/crm/bin/lookup"); };
        links.restartNotice = [this] { ++restartNotices; };
        return links;
    }
    // A new model is built on each call, so it reads the data folder as it is at that moment.
    PreferencesModel Model() { return PreferencesModel(*settings, {&sound, &autostart}); }
    int restartNotices = 0;
};

TEST_F(PreferencesTest, LanguageListFromTheDataFolder) {
    // Case one: with no language files, only "English" is listed and the stored language is left
    // alone. Case two: "STRINGS_EN.INI" matches strings_en.ini regardless of case, so index 1 is
    // selected and the stored text keeps its case. Case three: a file with an empty lan.name is
    // not listed, and a missing strings_fr.ini falls back to the first item.
    struct Case {
        std::vector<std::pair<std::string, std::string>> files;  // file, lan.name
        std::string current;
        std::vector<std::string> items;
        int selected;
        std::string languageAfter;
    } cases[] = {
        {{}, "strings_de.ini", {"English"}, 0, "strings_de.ini"},
        {{{"strings_de.ini", "Deutsch"}, {"strings_en.ini", "English"}}, "STRINGS_EN.INI", {"Deutsch", "English"}, 1,
         "STRINGS_EN.INI"},
        {{{"strings_de.ini", "Deutsch"}, {"strings_xx.ini", ""}}, "strings_fr.ini", {"Deutsch"}, 0, "strings_de.ini"},
    };
    for (const Case& c : cases) {
        // SetUp runs again so each case starts from a fresh store.
        SetUp();
        for (const auto& [file, name] : c.files) Language(file, name);
        // other.ini has a name but is never listed in any case.
        dir.Write("data/other.ini", "[Strings]\nlan.name=Other\n");
        settings->Language = c.current;
        ChoiceList list = Model().Languages();
        EXPECT_EQ(list.items, c.items);
        EXPECT_EQ(list.selected, c.selected);
        EXPECT_EQ(settings->Language, c.languageAfter);
        // The data folder is emptied so the next case sees only its own files.
        std::filesystem::remove_all(dir.File("data"));
        std::filesystem::create_directories(dir.File("data"));
    }
    // Only case three replaced the language, and that replacement was written to Phone.ini.
    EXPECT_EQ(UserValue("Global", "Language"), "strings_de.ini") << "a missing language is replaced in Phone.ini";
}

// Only the .cjstyles and .msstyles files are listed, as titles without their extension. Alpha is
// listed before zeta, and "ZETA.CJSTYLES" selects zeta at index 1.
TEST_F(PreferencesTest, SkinListShowsTitlesSortedAndFallsBackToTheFirstFile) {
    std::filesystem::create_directories(dir.File("data/styles"));
    for (const char* file : {"zeta.cjstyles", "Alpha.msstyles", "notes.txt", "long.abcstyles"}) {
        dir.Write(std::string("data/styles/") + file, "");
    }
    settings->Skin = "ZETA.CJSTYLES";
    ChoiceList list = Model().Skins();
    EXPECT_EQ(list.items, (std::vector<std::string>{"Alpha", "zeta"}));
    EXPECT_EQ(list.selected, 1);

    // A skin file that no longer exists is replaced by the first listed file, both in memory and
    // in Phone.ini.
    settings->Skin = "gone.cjstyles";
    list = Model().Skins();
    EXPECT_EQ(settings->Skin, "Alpha.msstyles");
    EXPECT_EQ(list.values[static_cast<size_t>(list.selected)], "Alpha.msstyles");
    EXPECT_EQ(UserValue("Global", "Skin"), "Alpha.msstyles");
}

TEST_F(PreferencesTest, DeviceSelectionFallsBackToTheDefaultDevice) {
    // An empty id is the default device. A wanted id that is found gives its index. If it is not
    // found, the last default entry is chosen: index 2 in the third case. With no default entry
    // the result is 0, and an empty list gives -1.
    struct Case {
        std::vector<std::string> ids;
        std::string wanted;
        int selected;
    } cases[] = {
        {{"", "hw:0", "hw:1"}, "hw:1", 2},
        {{"", "hw:0", "hw:1"}, "hw:9", 0},  // gone: the default device
        {{"", "hw:0", "", "hw:1"}, "hw:9", 2},  // the last default
        {{"hw:0", "hw:1"}, "hw:9", 0},
        {{}, "", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PreferencesModel::SelectDevice(c.ids, c.wanted), c.selected) << c.wanted;
    }
}

TEST_F(PreferencesTest, RingingActionItemsMapToTheirValues) {
    struct Case {
        // autoPopup 0, 2 and 1 map to items 0, 1 and 2. Any other value, such as 7, also maps to
        // item 2. AutoPopupOfItem maps items 1 and 2 back to 2 and 1.
        int autoPopup, item;
    } cases[] = {{0, 0}, {2, 1}, {1, 2}, {7, 2}};
    for (const Case& c : cases) EXPECT_EQ(PreferencesModel::RingActionItem(c.autoPopup), c.item) << c.autoPopup;
    EXPECT_EQ(PreferencesModel::AutoPopupOfItem(1), 2);
    EXPECT_EQ(PreferencesModel::AutoPopupOfItem(2), 1);
}

TEST_F(PreferencesTest, DialogShowsTheSettingsAndDevices) {
    // autoPopup 1 is item 2, "Show Answer Dialog".
    settings->autoPopup = 1;
    // "hw:gone" is not among the capture devices, so the microphone list falls back to the default
    // entry.
    settings->micDeviceGuid = "hw:gone";
    settings->playDeviceGuid = "hw:1";
    settings->ringDeviceGuid = "hw:0";
    // With NotifyEXEC off, the command field is disabled. Checking the box later in the OK test
    // enables it.
    settings->NotifyEXEC = false;
    Language("strings_en.ini", "English");
    CSetPreferencesPage dlg(*settings, Links());
    dlg.show();
    EXPECT_EQ(dlg.RingAction()->currentText(), "Show Answer Dialog");
    EXPECT_EQ(dlg.Microphone()->currentIndex(), 0) << "the default device";
    EXPECT_EQ(dlg.Playback()->currentText(), "USB Headset");
    EXPECT_EQ(dlg.Ringing()->currentText(), "Speakers");
    EXPECT_EQ(dlg.Ringing()->count(), 3);
    EXPECT_FALSE(dlg.ExecCmd()->isEnabled());
    EXPECT_FALSE(dlg.UpdateUrl()->isVisibleTo(&dlg));
    SaveDialogPicture(dlg, "preferences-dialog");
}

TEST_F(PreferencesTest, DeviceAndLanguageChoicesTakeEffectAtOnce) {
    Language("strings_de.ini", "Deutsch");
    Language("strings_en.ini", "English");
    CSetPreferencesPage dlg(*settings, Links());
    // setCurrentIndex does not emit activated, so the signal is sent by hand. The store changes on
    // activated. Item 2 of the ringing list is hw:1: default, then Speakers, then USB Headset.
    dlg.Ringing()->setCurrentIndex(2);
    emit dlg.Ringing()->activated(2);
    EXPECT_EQ(settings->ringDeviceGuid, "hw:1");
    EXPECT_EQ(settings->playDeviceGuid, "") << "the playback list kept its own choice";
    // The language choice is written to Phone.ini at once, without waiting for OK.
    dlg.Language()->setCurrentIndex(0);
    emit dlg.Language()->activated(0);
    EXPECT_EQ(settings->Language, "strings_de.ini");
    EXPECT_EQ(UserValue("Global", "Language"), "strings_de.ini");
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST_F(PreferencesTest, OkWritesTheOptionsAndTheDevicesIntoPhoneIni) {
    // An enabled autostart shows the box checked. Unchecking it and pressing OK turns autostart
    // off.
    autostart.enabled = true;
    settings->autoPopup = 0;
    CSetPreferencesPage dlg(*settings, Links());
    dlg.show();
    // Playback item 2 is hw:1. It reaches the store when activated is emitted, and the file once
    // OK is pressed.
    dlg.Playback()->setCurrentIndex(2);
    emit dlg.Playback()->activated(2);
    EXPECT_TRUE(dlg.Autorun()->isChecked());
    dlg.Autorun()->setChecked(false);
    dlg.AutoLogin()->setChecked(true);
    dlg.SuppressSounds()->setChecked(true);
    // Ring action item 1 is stored as autoPopup 2.
    dlg.RingAction()->setCurrentIndex(1);
    dlg.NotifyExec()->setChecked(true);
    EXPECT_TRUE(dlg.ExecCmd()->isEnabled());
    // Browse puts the chooser's path into the command field and then gives the restart notice
    // once.
    QTest::mouseClick(dlg.BrowseButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.ExecCmd()->text(), "/opt/crm/bin/lookup");
    EXPECT_EQ(restartNotices, 1) << "the chooser ends with the restart notice";
    // With the update URL field cleared, OK writes kDefaultUpdateUrl into bin/updater.ini.
    dlg.UpdateUrl()->clear();
    QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);

    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(autostart.enabled);
    EXPECT_EQ(settings->autoPopup, 2);
    EXPECT_TRUE(settings->autoLogin);
    EXPECT_EQ(UserValue("Global", "NotifyEXEC"), "1");
    EXPECT_EQ(UserValue("Global", "ExecCmdStr"), "/opt/crm/bin/lookup");
    EXPECT_EQ(platform::IniReadValue(dir.File("bin/updater.ini"), "General", "URL"),
              PreferencesModel::kDefaultUpdateUrl);
    // In the file once OK is pressed: a crash after it loses nothing.
    EXPECT_EQ(UserValue("Global", "playDeviceGuid"), "hw:1");
    EXPECT_EQ(UserValue("Global", "autoLogin"), "1");
    EXPECT_EQ(UserValue("Global", "autoPopup"), "2");
    EXPECT_EQ(UserValue("Global", "SuppressEarlySounds"), "1");
}

// Checkbox changes are kept only by OK. After Escape the store is unchanged and no updater.ini is
// created.
TEST_F(PreferencesTest, EscapeLeavesTheOptionsAlone) {
    CSetPreferencesPage dlg(*settings, Links());
    dlg.AutoLogin()->setChecked(true);
    dlg.NotifyTapi()->setChecked(true);
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_FALSE(settings->autoLogin);
    EXPECT_FALSE(settings->NotifyTAPI);
    EXPECT_FALSE(std::filesystem::exists(dir.File("bin/updater.ini")));
}

TEST_F(PreferencesTest, ExtensionPageOpensOnlyForAPlainServerWhileLoggedIn) {
    struct Case {
        int state;
        std::string server;
        bool enabled;
        std::string url;
    } cases[] = {
        {4, "pbx.example", true, "http://pbx.example/uportal/"},
        {5, "10.0.0.5", true, "http://10.0.0.5/uportal/"},
        {0, "pbx.example", false, ""},
        {4, "evil.example/x?y", true, ""},
        {4, "a b", true, ""},
    };
    for (const Case& c : cases) {
        // opened is cleared for each case, so each check sees only that case's click.
        opened.clear();
        settings->profiles[0].SIPServer = c.server;
        CSetPreferencesPage dlg(*settings, Links(c.state));
        dlg.show();
        EXPECT_EQ(dlg.ExtensionButton()->isEnabled(), c.enabled);
        QTest::mouseClick(dlg.ExtensionButton(), Qt::LeftButton);
        EXPECT_EQ(opened, c.url.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.url}) << c.server;
    }
}

// The start-at-login box names this platform's moment, not another's; a
// translation of the key keeps its own text.
TEST_F(PreferencesTest, TheStartAtLoginBoxSaysLogIn) {
    // Without the key dlg.pref.cb.arun in the language file, the built-in text is used. Once the
    // file has the key, its text is shown as written.
    Language("strings_en.ini", "English");
    {
        CSetPreferencesPage dlg(*settings, Links());
        EXPECT_EQ(dlg.Autorun()->text(), "Automatically &run when I log in");
    }
    dir.Write("data/strings_en.ini", "[Strings]\nlan.name=English\ndlg.pref.cb.arun=Beim &Anmelden starten\n");
    CSetPreferencesPage dlg(*settings, Links());
    EXPECT_EQ(dlg.Autorun()->text(), "Beim &Anmelden starten");
}
