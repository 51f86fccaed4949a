// Drivers register at Kamailio with digest authentication and unregister again.
#include "E2eFixture.h"

namespace e2e {
namespace {

using RegistrationE2e = E2eFixture;

TEST_F(RegistrationE2e, TwoDriversRegisterAndUnregister) {
    std::unique_ptr<ConsoleDriver> alice, bob;
    ASSERT_TRUE(StartDriver(alice, DriverSetup("alice")));
    ASSERT_TRUE(StartDriver(bob, DriverSetup("bob")));
    ASSERT_TRUE(Register(*alice)) << alice->Transcript() << KamailioLog();
    ASSERT_TRUE(Register(*bob)) << bob->Transcript() << KamailioLog();
    EXPECT_TRUE(alice->WaitFor("contacts one", 1, 5000)) << alice->Transcript();
    EXPECT_TRUE(bob->WaitFor("contacts one", 1, 5000)) << bob->Transcript();

    for (ConsoleDriver* d : {alice.get(), bob.get()}) {
        d->Send("unregister");
        EXPECT_TRUE(d->WaitFor("ok unregister", 1, 5000)) << d->Transcript();
        EXPECT_TRUE(d->WaitFor("unregistered 0", 1, 20000)) << d->Transcript();
        EXPECT_EQ(d->Quit(), 0) << d->Transcript();
        EXPECT_EQ(d->Count("registered"), 1) << d->Transcript();
    }
}

TEST_F(RegistrationE2e, WrongPasswordIsReportedAsAFailedRegistration) {
    std::unique_ptr<ConsoleDriver> mallory;
    ASSERT_TRUE(StartDriver(mallory, DriverSetup("mallory", {}, "not-the-password")));
    mallory->Send("register");
    auto failed = mallory->WaitFor("unregistered", 1, 20000);
    ASSERT_TRUE(failed) << mallory->Transcript() << KamailioLog();
    EXPECT_NE(failed->rfind("unregistered 0", 0), 0u) << *failed;  // a status, not a removal
    EXPECT_EQ(mallory->Count("registered"), 0) << mallory->Transcript();
    EXPECT_EQ(mallory->Quit(), 0) << mallory->Transcript();
}

// Bad commands get a clear error line and leave the driver working.
TEST_F(RegistrationE2e, BadCommandsAreRefusedAndTheDriverGoesOn) {
    std::unique_ptr<ConsoleDriver> alice;
    ASSERT_TRUE(StartDriver(alice, DriverSetup("alice")));
    const char* bad[] = {"dance", "dtmf 12x", "hangup", "call", "accept now", "register twice please"};
    for (const char* command : bad) alice->Send(command);
    alice->Send("register");
    ASSERT_TRUE(alice->WaitFor("registered", 1, 20000)) << alice->Transcript();
    EXPECT_EQ(alice->Lines("error").size(), std::size(bad)) << alice->Transcript();
    EXPECT_EQ(alice->Quit(), 0) << alice->Transcript();
}

}  // namespace
}  // namespace e2e
