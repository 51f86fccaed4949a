/*
 * Tests the parameter-list C API and the SL::ParamListHolder wrapper. A list is built and edited
 * through either one, and read back through the holder. Among the expectations: a holder's values
 * outlive the handle it was built from, copies are separate lists, absent or mistyped reads give
 * null or zero, and closed, forged or null arguments are refused with error codes.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/sl/ParamList.h"

namespace {

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void. The caller owns the returned handle and must close it.
HSLPARAMLIST MakeFormat(const char* name, int32_t rate) {
    HSLPARAMLIST handle = SLCreateParamList();
    EXPECT_EQ(SLSetStringValue(handle, "c_name", name), SL_OK);
    EXPECT_EQ(SLSetInt32Value(handle, "c_srate", rate), SL_OK);
    return handle;
}

}  // namespace

TEST(ParamList, HolderKeepsItsValuesAfterTheHandleItCameFromIsClosed) {
    HSLPARAMLIST handle = MakeFormat("PCMU", 8000);
    SL::ParamListHolder list(handle);
    // Closing the source handle right away checks that the holder keeps no dependence on it.
    EXPECT_EQ(SLCloseHandle(handle), SL_OK);

    // operator! reports an invalid list, so this stops the test before any read of a dead list.
    ASSERT_FALSE(!list);
    EXPECT_STREQ(list.GetString("c_name"), "PCMU");
    EXPECT_EQ(list.GetInt32("c_srate"), 8000);
    // Two entries are expected, "c_name" and "c_srate", as set by MakeFormat.
    EXPECT_EQ(list.Count(), 2);
}

TEST(ParamList, CopiesAreIndependentValues) {
    SL::ParamListHolder original = SL::ParamListHolder::NewList();
    original.SetString("c_name", "GSM");
    SL::ParamListHolder copy = original;
    copy.SetString("c_name", "PCMA");
    copy.SetInt32("c_payload_id", 8);

    EXPECT_STREQ(original.GetString("c_name"), "GSM");
    EXPECT_FALSE(original.Exists("c_payload_id"));
    EXPECT_STREQ(copy.GetString("c_name"), "PCMA");
    // Each holder names a list of its own.
    EXPECT_NE(static_cast<HSLPARAMLIST>(original), static_cast<HSLPARAMLIST>(copy));
}

TEST(ParamList, AbsentAndMistypedValues) {
    SL::ParamListHolder list = SL::ParamListHolder::NewList();
    list.SetInt32("number", 7);
    list.SetString("text", "x");
    // Reads of a missing name or of a value stored under another type give the same results: null
    // for strings and 0 for integers. So a 0 from GetInt32 cannot tell an absent value from a
    // stored zero.
    EXPECT_EQ(list.GetString("absent"), nullptr);
    EXPECT_EQ(list.GetString("number"), nullptr);
    EXPECT_EQ(list.GetInt32("absent"), 0);
    EXPECT_EQ(list.GetInt32("text"), 0);
    EXPECT_TRUE(list.Exists("number"));
    EXPECT_FALSE(list.Exists("absent"));
    // A value changes type when set again under the same name.
    list.SetString("number", "seven");
    EXPECT_STREQ(list.GetString("number"), "seven");
    // Still two entries, because setting "number" again replaced it instead of adding one.
    EXPECT_EQ(list.Count(), 2);
}

TEST(ParamList, InvalidListsRefuseEverything) {
    // A default-constructed holder is expected to be invalid, and every operation on it fails.
    SL::ParamListHolder invalid;
    EXPECT_TRUE(!invalid);
    EXPECT_EQ(static_cast<HSLPARAMLIST>(invalid), INVALID_SL_HANDLE);
    EXPECT_FALSE(invalid.SetString("c_name", "PCMU"));
    EXPECT_EQ(invalid.GetString("c_name"), nullptr);
    EXPECT_TRUE(!SL::ParamListHolder(INVALID_SL_HANDLE));
    // A copy of an invalid list is invalid.
    SL::ParamListHolder copy = invalid;
    EXPECT_TRUE(!copy);
}

TEST(ParamList, StaleForgedAndNullArgumentsAreRefused) {
    HSLPARAMLIST handle = SLCreateParamList();
    ASSERT_NE(handle, INVALID_SL_HANDLE);
    EXPECT_EQ(SLSetStringValue(handle, nullptr, "x"), SL_INVALID_ARGUMENT);
    EXPECT_EQ(SLSetStringValue(handle, "name", nullptr), SL_INVALID_ARGUMENT);
    EXPECT_EQ(SLCloseHandle(handle), SL_OK);

    // Handles are never reused, so the closed one stays dead.
    HSLPARAMLIST next = SLCreateParamList();
    EXPECT_NE(next, handle);
    EXPECT_EQ(SLCloseHandle(handle), SL_INVALID_HANDLE);
    EXPECT_EQ(SLSetInt32Value(handle, "c_srate", 1), SL_INVALID_HANDLE);
    EXPECT_TRUE(!SL::ParamListHolder(handle));
    // This pointer value was never issued by SLCreateParamList, so it must be rejected rather than
    // treated as a list.
    EXPECT_EQ(SLCloseHandle(reinterpret_cast<HSLPARAMLIST>(uintptr_t{0xdeadbeef})), SL_INVALID_HANDLE);
    EXPECT_EQ(SLCloseHandle(INVALID_SL_HANDLE), SL_INVALID_HANDLE);
    EXPECT_EQ(SLCloseHandle(next), SL_OK);
}

TEST(ParamList, HolderHandleMayBePassedOnAndReadBack) {
    SL::ParamListHolder list = SL::ParamListHolder::NewList();
    list.SetString("c_fmtp", "mode=30");
    // Writing through the handle changes the holder's own list.
    EXPECT_EQ(SLSetInt32Value(list, "c_payload_id", 97), SL_OK);
    // A second holder built from the first holder's handle should see the entries written both
    // through the holder and through the raw handle.
    SL::ParamListHolder readBack(static_cast<HSLPARAMLIST>(list));
    EXPECT_STREQ(readBack.GetString("c_fmtp"), "mode=30");
    EXPECT_EQ(list.GetInt32("c_payload_id"), 97);
}
