#pragma once
// The desktop's start-at-login entry, held in memory: what was asked last
// and how often it was written.
#include "platform/Autostart.h"

namespace tevra::test {

class FakeAutostart : public platform::IAutostart {
public:
    bool IsEnabled() const override { return enabled; }
    bool SetEnabled(bool enable) override {
        ++writes;
        enabled = enable;
        return true;
    }
    bool enabled = false;
    int writes = 0;
};

}  // namespace tevra::test
