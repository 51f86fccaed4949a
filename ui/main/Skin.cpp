/*
 * Resolves a Skin path to an existing file: the path itself, else the same path with a .qtstyles
 * extension.
 */
#include "ui/main/Skin.h"

#include <filesystem>

namespace fs = std::filesystem;

std::string FindSkinFile(const std::string& skinPath) {
    // Filesystem errors count as not found rather than being thrown.
    std::error_code error;
    if (skinPath.empty()) return {};
    fs::path path(skinPath);
    if (fs::is_regular_file(path, error)) return path.string();
    path.replace_extension(".qtstyles");
    if (fs::is_regular_file(path, error)) return path.string();
    return {};
}
