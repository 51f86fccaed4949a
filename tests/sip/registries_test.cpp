#include <gtest/gtest.h>

#include "engine/sip/SipMessage.h"
#include "engine/sip/SipUri.h"

TEST(Registries, Placeholder) { SUCCEED(); }
