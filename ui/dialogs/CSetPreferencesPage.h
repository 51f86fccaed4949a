#pragma once
// The modal Preferences dialog: start at log-in, automatic login, menu bar,
// early sounds, the ringing action, incoming-call notifications, language,
// skin and the three sound devices. Language, skin and devices change in the
// settings store as soon as they are chosen (the opener puts them back after
// Cancel); the other options are taken on OK.
#include <QDialog>
#include <functional>
#include <string>

#include "ui/dialogs/PreferencesModel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class CPhoneSettings;

class CSetPreferencesPage : public QDialog {
    Q_OBJECT
public:
    struct Links {
        platform::SoundSystem* sound = nullptr;
        platform::IAutostart* autostart = nullptr;
        // The phone status's state (4 registered, 5 presence only).
        int phoneState = 0;
        // Opens a web address in the user's browser; default: the desktop's.
        std::function<bool(const std::string&)> openUrl;
        // Asks for the program to start; empty when none was chosen.
        // Default: the desktop's file dialog.
        std::function<std::string(QWidget*)> chooseProgram;
        // Told once the chooser has closed, as every background job of the
        // program ends; default: the window's restart notice.
        std::function<void()> restartNotice;
    };

    CSetPreferencesPage(CPhoneSettings& settings, Links links, QWidget* parent = nullptr);

    // Controls, for tests.
    QCheckBox* Autorun() const { return autorun_; }
    QCheckBox* AutoLogin() const { return autoLogin_; }
    QCheckBox* ShowMenuBar() const { return showMenuBar_; }
    QCheckBox* SuppressSounds() const { return suppressSounds_; }
    QCheckBox* UseIIS() const { return useIIS_; }
    QComboBox* RingAction() const { return ringAction_; }
    QComboBox* Language() const { return language_; }
    QComboBox* Skin() const { return skin_; }
    QPushButton* ExtensionButton() const { return extensionButton_; }
    QLineEdit* UpdateUrl() const { return updateUrl_; }
    QCheckBox* NotifyTapi() const { return notifyTapi_; }
    QCheckBox* NotifyExec() const { return notifyExec_; }
    QLineEdit* ExecCmd() const { return execCmd_; }
    QPushButton* BrowseButton() const { return browse_; }
    QLineEdit* ExecParams() const { return execParams_; }
    QComboBox* Microphone() const { return microphone_; }
    QComboBox* Ringing() const { return ringing_; }
    QComboBox* Playback() const { return playback_; }
    QPushButton* OkButton() const { return ok_; }

public slots:
    void accept() override;

private:
    static void FillCombo(QComboBox* combo, const ChoiceList& list);
    void DevicesChosen();

    CPhoneSettings& settings_;
    Links links_;
    PreferencesModel model_;
    ChoiceList languages_;
    ChoiceList skins_;
    SoundDeviceLists devices_;
    QCheckBox* autorun_;
    QCheckBox* autoLogin_;
    QCheckBox* showMenuBar_;
    QCheckBox* suppressSounds_;
    QCheckBox* useIIS_;
    QComboBox* ringAction_;
    QComboBox* language_;
    QComboBox* skin_;
    QPushButton* extensionButton_;
    QLabel* updateLabel_;
    QLineEdit* updateUrl_;
    QCheckBox* notifyTapi_;
    QCheckBox* notifyExec_;
    QLineEdit* execCmd_;
    QPushButton* browse_;
    QLineEdit* execParams_;
    QComboBox* microphone_;
    QComboBox* ringing_;
    QComboBox* playback_;
    QPushButton* ok_;
};
