#pragma once
// The descriptors this process has open, as the kernel lists them.
#include <vector>

namespace platform {

// Every open descriptor of the process, in the kernel's order; empty when
// the list cannot be read.
std::vector<int> OpenDescriptors();

}  // namespace platform
