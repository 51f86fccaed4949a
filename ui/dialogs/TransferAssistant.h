#pragma once
// The steps of the transfer assistant without the dialog: a blind transfer
// (the call waits on hold for a target) or an attended one (the target is
// called on a free line first, then the two calls are joined). It drives the
// phone model's user actions and waits a fixed time after each one, because
// the engine reports the changed line states on its own thread.
#include <chrono>
#include <functional>
#include <string>

class PhoneGui;

// What the assistant uses of the phone model and the main window.
class ITransferLines {
public:
    virtual ~ITransferLines() = default;
    virtual int GetCurrentLine() = 0;
    // The first idle line, -1 for none.
    virtual int GetFreeLine() = 0;
    // The window call state of the current line.
    virtual int GetLineState() = 0;
    virtual bool IsTransferMode() = 0;
    virtual void SwitchTransferMode() = 0;
    virtual void SwitchHold() = 0;
    virtual void HangUp() = 0;
    virtual void SetDialString(const std::string& number) = 0;
    virtual void MakeOrAcceptCall() = 0;
    // The main window's line selection (the line buttons).
    virtual void SelectLine(int line) = 0;
    // The pause after an action.
    virtual void Wait() = 0;
};

// The phone model behind the interface. selectLine: the window's own line
// selection (it also clears the dial edit and redraws the line icons); wait:
// empty for a 100 ms sleep.
class PhoneGuiTransferLines : public ITransferLines {
public:
    PhoneGuiTransferLines(PhoneGui& gui, std::function<void(int)> selectLine, std::function<void()> wait = {});
    int GetCurrentLine() override;
    int GetFreeLine() override;
    int GetLineState() override;
    bool IsTransferMode() override;
    void SwitchTransferMode() override;
    void SwitchHold() override;
    void HangUp() override;
    void SetDialString(const std::string& number) override;
    void MakeOrAcceptCall() override;
    void SelectLine(int line) override;
    void Wait() override;

private:
    PhoneGui& gui_;
    std::function<void(int)> selectLine_;
    std::function<void()> wait_;
};

class TransferAssistant {
public:
    static constexpr std::chrono::milliseconds kWait{100};

    enum class Mode { kBlind, kAttended };

    struct Text {
        const char* key;
        const char* english;
    };

    TransferAssistant(ITransferLines& lines, Mode mode);

    // Holds the call for a blind transfer, or takes a free line off hook for
    // the consultation call.
    void Start();
    // The Transfer (or Call) button with the typed number; true when the
    // dialog ends.
    bool Transfer(const std::string& number);
    // Cancel, Escape or closing: hangs up the consultation call and takes
    // the call being transferred back from hold. The dialog always ends.
    void Cancel();

    Mode GetMode() const { return mode_; }
    int Step() const { return step_; }
    int TransferLine() const { return transferLine_; }
    int SecondLine() const { return secondLine_; }

    Text Title() const;
    Text Prompt() const;
    Text ButtonText() const;

private:
    void TransferModeAfresh();
    void Dial(const std::string& number);

    ITransferLines& lines_;
    Mode mode_;
    int step_ = 1;
    int transferLine_ = -1;
    int secondLine_ = -1;
};
