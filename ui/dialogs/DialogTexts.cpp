/*
 * Text by key from the settings store; the English text when no store is given.
 */
#include "ui/dialogs/DialogTexts.h"

#include "app/PhoneSettings.h"

QString DialogText(const CPhoneSettings* settings, const char* key, const char* english) {
    if (!settings) return QString::fromUtf8(english);
    return QString::fromStdString(settings->GetString(key, english));
}
