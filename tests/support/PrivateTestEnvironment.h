// Every test program runs in a network and a set of folders of its own, so
// that no other test, whatever else runs on the machine, can take its ports,
// its addresses or its files.
#pragma once

#include <string>

namespace testsupport {

struct PrivateTestEnvironment {
    // True when the process has a network namespace of its own: loopback up
    // and a veth end "d0" with kPrivateAddress and a default route through it,
    // so a route lookup for any address has a source address. False without
    // the privilege for it (not root): the tests then share the machine's
    // network and rely on their port retries.
    bool privateNetwork = false;
    // Why there is no private network, for the one line the program prints.
    std::string networkNote;
    // The folder holding this process's HOME-like folders (config, state,
    // runtime); removed at exit unless TEVRA_KEEP_TEST_DIRS is set.
    std::string root;
};

// The address of the private network's veth end: a best-route lookup gives it.
inline constexpr const char* kPrivateAddress = "10.203.0.1";

// Enters a network namespace of its own (when allowed) and points
// XDG_CONFIG_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR at fresh folders; says
// on stderr when the network is not private. A program that only lists its
// tests (CTest does that at build time) keeps the machine's network. Call first thing in
// main, before any thread starts: a namespace change applies only to the
// calling thread and to what it starts afterwards.
void EnterPrivateTestEnvironment(int argc, char** argv);

// The result of the call above in this process.
const PrivateTestEnvironment& CurrentTestEnvironment();

}  // namespace testsupport
