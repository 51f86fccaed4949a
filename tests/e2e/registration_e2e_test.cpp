// Drivers register at Kamailio with digest authentication and unregister again.
#include <filesystem>

#include "E2eFixture.h"

namespace e2e {
namespace {

using RegistrationE2e = E2eFixture;

// Each driver registers, then must see its one contact listed before the unregister step begins.
TEST_F(RegistrationE2e, TwoDriversRegisterAndUnregister) {
    std::unique_ptr<ConsoleDriver> alice, bob;
    ASSERT_TRUE(StartDriver(alice, DriverSetup("alice")));
    ASSERT_TRUE(StartDriver(bob, DriverSetup("bob")));
    ASSERT_TRUE(Register(*alice)) << alice->Transcript() << KamailioLog();
    ASSERT_TRUE(Register(*bob)) << bob->Transcript() << KamailioLog();
    EXPECT_TRUE(alice->WaitFor("contacts one", 1, 5000)) << alice->Transcript();
    EXPECT_TRUE(bob->WaitFor("contacts one", 1, 5000)) << bob->Transcript();

    // The drivers are taken one after the other: alice unregisters and quits before bob does, so
    // each transcript holds only its own driver's lines.
    for (ConsoleDriver* d : {alice.get(), bob.get()}) {
        d->Send("unregister");
        EXPECT_TRUE(d->WaitFor("ok unregister", 1, 5000)) << d->Transcript();
        EXPECT_TRUE(d->WaitFor("unregistered 0", 1, 20000)) << d->Transcript();
        EXPECT_EQ(d->Quit(), 0) << d->Transcript();
        // After a full register and unregister cycle the test expects exactly one counted
        // "registered" line, so the later "unregistered 0" line must not count as a registration.
        EXPECT_EQ(d->Count("registered"), 1) << d->Transcript();
    }
}

// The registrar rejects the digest answer made with the wrong password, and the driver reports
// this as an "unregistered" line that is not a removal.
TEST_F(RegistrationE2e, WrongPasswordIsReportedAsAFailedRegistration) {
    std::unique_ptr<ConsoleDriver> mallory;
    ASSERT_TRUE(StartDriver(mallory, DriverSetup("mallory", {}, "not-the-password")));
    mallory->Send("register");
    auto failed = mallory->WaitFor("unregistered", 1, 20000);
    ASSERT_TRUE(failed) << mallory->Transcript() << KamailioLog();
    // rfind with start 0 tests for a prefix, returning 0 only when the line begins with
    // "unregistered 0"; any other status passes.
    EXPECT_NE(failed->rfind("unregistered 0", 0), 0u) << *failed;  // a status, not a removal
    EXPECT_EQ(mallory->Count("registered"), 0) << mallory->Transcript();
    EXPECT_EQ(mallory->Quit(), 0) << mallory->Transcript();
}

// Bad commands get a clear error line and leave the driver working.
TEST_F(RegistrationE2e, BadCommandsAreRefusedAndTheDriverGoesOn) {
    std::unique_ptr<ConsoleDriver> alice;
    ASSERT_TRUE(StartDriver(alice, DriverSetup("alice")));
    // Each of these six commands must produce exactly one error line, because the count checked
    // below is compared with std::size(bad), which is 6.
    const char* bad[] = {"dance", "dtmf 12x", "hangup", "call", "accept now", "register twice please"};
    for (const char* command : bad) alice->Send(command);
    // A good register sent after the bad commands shows that the driver still takes commands.
    alice->Send("register");
    ASSERT_TRUE(alice->WaitFor("registered", 1, 20000)) << alice->Transcript();
    EXPECT_EQ(alice->Lines("error").size(), std::size(bad)) << alice->Transcript();
    EXPECT_EQ(alice->Quit(), 0) << alice->Transcript();
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// name labels the case in test names and output, options follow the program path on the command
// line, and message must appear in the driver's output.
struct BadOptionsCase {
    const char* name;
    std::vector<std::string> options;
    const char* message;
};

// gtest uses this to print a failing case by its name rather than by the struct's bytes.
void PrintTo(const BadOptionsCase& c, std::ostream* out) { *out << c.name; }

class BadOptions : public ::testing::TestWithParam<BadOptionsCase> {};

// A driver given bad options says what is wrong and ends with status 2
// without starting anything.
TEST_P(BadOptions, AreRefusedWithAMessage) {
    const BadOptionsCase& c = GetParam();
    std::string dir = siptest::MakeTempDir();
    // The driver runs directly, with no registrar, because it is expected to exit before starting
    // anything.
    std::vector<std::string> argv{TEVRA_CONSOLE_DRIVER};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    siptest::ChildProcess driver;
    ASSERT_TRUE(driver.Start(argv, dir + "/driver.out"));
    // Wait returns the exit status; a driver still running after 10 s fails this check.
    EXPECT_EQ(driver.Wait(10000), 2) << driver.Log();
    EXPECT_NE(driver.Log().find(c.message), std::string::npos) << driver.Log();
    std::filesystem::remove_all(dir);
}

// The lambda names each case, for example Driver/BadOptions.AreRefusedWithAMessage/PortOutOfRange,
// where 70000 is above the largest port, 65535.
INSTANTIATE_TEST_SUITE_P(
    Driver, BadOptions,
    ::testing::Values(
        BadOptionsCase{"NoUser", {"--domain", "127.0.0.1"}, "--user and --domain are required"},
        BadOptionsCase{"PortOutOfRange", {"--user", "a", "--domain", "h", "--sip-port", "70000"}, "bad value of --sip-port"},
        BadOptionsCase{"ReversedRtpRange", {"--user", "a", "--domain", "h", "--rtp-ports", "30010-30000"}, "bad value of --rtp-ports"},
        BadOptionsCase{"UnknownCodec", {"--user", "a", "--domain", "h", "--codecs", "PCMU,OPUS"}, "bad value of --codecs"},
        BadOptionsCase{"UnknownDtmfMethod", {"--user", "a", "--domain", "h", "--dtmf", "rfc2833,smoke"}, "bad value of --dtmf"},
        BadOptionsCase{"UserWithSpace", {"--user", "a b", "--domain", "h"}, "bad value of --user"},
        BadOptionsCase{"MissingValue", {"--user", "a", "--domain"}, "missing value of --domain"},
        BadOptionsCase{"UnknownOption", {"--user", "a", "--domain", "h", "--colour", "red"}, "unknown option --colour"},
        BadOptionsCase{"MissingInputFile", {"--user", "a", "--domain", "h", "--input", "/nonexistent/in.wav"}, "cannot read /nonexistent/in.wav"}),
    [](const ::testing::TestParamInfo<BadOptionsCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
