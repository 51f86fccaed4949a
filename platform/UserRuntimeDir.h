#pragma once
// The per-user folder for sockets and pid files: $XDG_RUNTIME_DIR/tevra, or,
// where no runtime folder is set, /tmp/tevra-<uid>. Either is made 0700 and
// must belong to this user; anything else gives an empty text.
#include <string>

namespace platform {

std::string UserRuntimeDir();

}  // namespace platform
