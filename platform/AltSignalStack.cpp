#include "platform/AltSignalStack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

AltSignalStack::AltSignalStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_sp) {
        ready_ = true;
        return;
    }
    // A page that may not be touched below the stack: a handler that runs
    // past it faults instead of writing over other memory.
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t size = kSize + page;
    void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return;
    ::mprotect(mapping, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + page;
    stack.ss_size = kSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(mapping, size);
        return;
    }
    mapping_ = mapping;
    mappingSize_ = size;
    ready_ = true;
}

AltSignalStack::~AltSignalStack() {
    if (!mapping_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(mapping_, mappingSize_);
}

}  // namespace platform
