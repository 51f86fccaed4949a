#include <gtest/gtest.h>

#include "engine/sip/SipMessage.h"
#include "engine/sip/SipUri.h"

TEST(StackLoop, Placeholder) { SUCCEED(); }
