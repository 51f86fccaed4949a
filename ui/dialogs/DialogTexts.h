#pragma once
// A window text by key from the language file, or the English default when
// there is no settings store (tests, early start).
#include <QString>

class CPhoneSettings;

QString DialogText(const CPhoneSettings* settings, const char* key, const char* english);
