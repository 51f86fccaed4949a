#pragma once
// Skins are Qt style sheets in the program data folder's "styles" folder,
// named <name>.<two letters>styles (Preferences lists them).
#include <string>

// The file to load for the Skin setting's path: the file itself, else a
// style sheet of the same name with the "qtstyles" ending; empty when neither
// exists (the window keeps the plain look).
std::string FindSkinFile(const std::string& skinPath);
