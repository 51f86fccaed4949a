#pragma once
// The decisions of the login dialog, without widgets: what it shows for the
// active profile, when OK may be pressed, and what OK writes into the active
// profile, the phone mode and Phone.ini.
#include <string>
#include <vector>

class CPhoneSettings;

struct LoginForm {
    std::string server;
    std::string port;
    std::string extension;
    std::string pin;
    bool headset = true;  // soft phone; false steers a desk phone
};

struct LoginView {
    LoginForm form;
    std::vector<std::string> connections;  // profile names in store order
    int selected = -1;                     // the active profile's item
    bool fieldsEnabled = true;             // server, port, extension, PIN and their labels
};

class LoginModel {
public:
    // multiInstance: started with "multiple"; OK then keeps Phone.ini as it is.
    LoginModel(CPhoneSettings& settings, bool multiInstance) : settings_(settings), multiInstance_(multiInstance) {}

    LoginView Fill() const;
    // The OK rule, on the texts as typed (blanks around them do not count).
    bool OkEnabled(const LoginForm& form) const;
    // Another connection chosen: it becomes the active profile at once
    // (memory only).
    void ChooseConnection(int index);
    void Ok(const LoginForm& form);

private:
    CPhoneSettings& settings_;
    bool multiInstance_;
};
