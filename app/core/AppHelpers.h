#pragma once
// Small helpers the start-up, the settings and the window code share.
#include <string>
#include <vector>

#include "platform/Autostart.h"

// Splits text at any of the separator characters into the non-empty words
// between them, in order. The list is emptied first; the result is its size.
int SplitString(const std::string& text, std::vector<std::string>& words, const std::string& separators);
// Names a thread for debuggers and process listings: threadId -1 is the
// calling thread, any other value a thread id of this process.
void SetThreadName(int threadId, const char* name);
// Keeps '#', '*', digits and ASCII letters, in order.
std::string FilterDialString(const std::string& text);
std::string IntToWString(int value);
// The program's version text.
std::string GetVersionString();
// Dotted IPv4 address of host; "" for an empty name or a host without an
// IPv4 address; "Unresolved:" followed by the name when the lookup fails.
std::string ResolveHostToIp(const std::string& host);

// The start-at-login entry of this program.
platform::XdgAutostart ProgramAutostart();
// Whether the program starts when the user logs in.
bool IsAutorunEnabled();
// Adds or removes the start-at-login entry; true when that worked.
bool SetAutorun(bool enable);
