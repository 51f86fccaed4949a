#pragma once
// The dialogs' visible texts: looked up by key in the current language file,
// the English text when the key has none.
#include <QString>
#include <string>

#include "app/PhoneSettings.h"

inline QString DialogText(const CPhoneSettings& settings, const char* key, const char* english) {
    return QString::fromStdString(settings.GetString(key, english));
}
// Without a settings store (tests, early start): the English text.
inline QString DialogText(const CPhoneSettings* settings, const char* key, const char* english) {
    return settings ? DialogText(*settings, key, english) : QString::fromUtf8(english);
}

inline std::string ToStd(const QString& text) { return text.toStdString(); }
inline QString ToQ(const std::string& text) { return QString::fromStdString(text); }
