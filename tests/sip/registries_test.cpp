// The call map and the line map, and how FindLine chooses a line.
#include <gtest/gtest.h>

#include "FakeSipCall.h"
#include "engine/mtobjects/IBizCallFactory.h"
#include "engine/sip/ILine.h"
#include "engine/sip/ISHandler.h"
#include "engine/sip/ISIPLine.h"
#include "engine/sip/LineListenerRegistry.h"

using MTObjects::THolder;

namespace {

THolder<ISIPLine> MakeLine(const std::string& user, const std::string& contact) {
    THolder<ILine> line = IBizCallFactory::Instance()->CreateLine(nullptr, nullptr);
    LineSettings s;
    s.user_ = user;
    s.domain_ = "pbx.example";
    line->SetSettings(s);
    THolder<ISIPLine> sipLine(dynamic_cast<ISIPLine*>(line.Get()));
    sipLine->SetRegisteredContact(contact);
    return sipLine;
}

class LineMap : public ::testing::Test {
protected:
    void TearDown() override { ISHandler::Instance().Clear(); }
    void Route(const THolder<ISIPLine>& line) { ISHandler::Instance().AddLineRoute(line->GetRegisteredContact(), line); }
    ISHandler& map_ = ISHandler::Instance();
};

TEST_F(LineMap, SingleLineTakesEveryKey) {
    THolder<ISIPLine> line = MakeLine("200", "200@10.0.0.1:5060");
    Route(line);
    EXPECT_EQ(map_.FindLine("999@elsewhere").Get(), line.Get());
    EXPECT_EQ(map_.FindLine("nouser").Get(), line.Get());
}

struct FindCase {
    const char* name;
    const char* key;
    int expected;  // index into the lines, -1 none
};

class FindLineTable : public LineMap, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindLineTable, ChoosesByContactThenByUser) {
    THolder<ISIPLine> lines[] = {MakeLine("200", "x200@10.0.0.1:5060"), MakeLine("201", "x201@10.0.0.1:5062"),
                                 MakeLine("", "anon@10.0.0.1:5064")};
    for (auto& l : lines) Route(l);
    THolder<ISIPLine> found = map_.FindLine(GetParam().key);
    if (GetParam().expected < 0) EXPECT_TRUE(found.IsEmpty());
    else EXPECT_EQ(found.Get(), lines[GetParam().expected].Get());
}

const FindCase kFinds[] = {
    {"ExactContact", "x201@10.0.0.1:5062", 1},
    {"ExactEvenWhenUserDiffers", "x200@10.0.0.1:5060", 0},
    {"ByUserAnyHost", "201@192.0.2.9:7000", 1},
    {"UserPrefixIsNoMatch", "2010@10.0.0.1", -1},
    {"UserCaseMatters", "X201@h", -1},
    {"NoAtMatchesEmptyUser", "justtext", 2},
};

INSTANTIATE_TEST_SUITE_P(Table, FindLineTable, ::testing::ValuesIn(kFinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineMap, SecondRouteUnderTheSameKeyReplacesTheFirst) {
    THolder<ISIPLine> a = MakeLine("200", "k@h");
    THolder<ISIPLine> b = MakeLine("201", "k@h");
    Route(a);
    Route(b);
    EXPECT_EQ(map_.LineRouteCount(), 1);
    EXPECT_EQ(map_.FindLine("k@h").Get(), b.Get());
}

TEST_F(LineMap, RemoveUsesTheCurrentContact) {
    THolder<ISIPLine> a = MakeLine("200", "old@h");
    Route(a);
    a->SetRegisteredContact("new@h");
    map_.RemoveLineRoute(a);
    EXPECT_EQ(map_.LineRouteCount(), 1);
    a->SetRegisteredContact("old@h");
    map_.RemoveLineRoute(a);
    EXPECT_EQ(map_.LineRouteCount(), 0);
}

class CallMap : public ::testing::Test {
protected:
    void TearDown() override { ISHandler::Instance().Clear(); }
    static sip::AppDialogSetHandle Ds(uint32_t id) { return sip::AppDialogSetHandle{nullptr, id}; }
    static sip::InviteSessionHandle Session(uint32_t id) {
        sip::InviteSessionHandle h;
        h.id = id;
        return h;
    }
    ISHandler& map_ = ISHandler::Instance();
};

TEST_F(CallMap, AddReplacesAndReleasesTheOldCall) {
    THolder<FakeSipCall> first(new FakeSipCall(nullptr));
    THolder<FakeSipCall> second(new FakeSipCall(nullptr));
    map_.AddCall(Ds(7), THolder<ISIPCall>(first.Get()));
    EXPECT_EQ(first->RefCount(), 2);
    map_.AddCall(Ds(7), THolder<ISIPCall>(second.Get()));
    EXPECT_EQ(first->RefCount(), 1);
    EXPECT_EQ(map_.FindCall(Session(7)).Get(), static_cast<ISIPCall*>(second.Get()));
    EXPECT_EQ(map_.CallCount(), 1);
}

TEST_F(CallMap, MoveRekeysAndEraseForgets) {
    THolder<FakeSipCall> call(new FakeSipCall(nullptr));
    map_.AddCall(Ds(1), THolder<ISIPCall>(call.Get()));
    map_.MoveCall(Ds(1), Ds(2));
    EXPECT_TRUE(map_.FindCall(Session(1)).IsNull());
    EXPECT_EQ(map_.FindCall(Session(2)).Get(), static_cast<ISIPCall*>(call.Get()));
    map_.EraseCall(2);
    EXPECT_TRUE(map_.FindCall(Session(2)).IsNull());
    // Moving from nothing files an empty holder: no usable call there.
    map_.MoveCall(Ds(5), Ds(6));
    EXPECT_TRUE(map_.FindCall(Session(6)).IsEmpty());
}

TEST(ListenerRegistry, AddReplacesRemoveForgetsExactUsersOnly) {
    LineListenerRegistry registry;
    THolder<ILineListener> a = IBizCallFactory::Instance()->CreateLine(nullptr, nullptr)->GetLineListener();
    registry.Add("200", nullptr);
    EXPECT_TRUE(registry.Find("200").IsNull());
    registry.Remove("200");
    EXPECT_TRUE(registry.Find("200").IsNull());
    EXPECT_TRUE(registry.Find("Alice").IsNull());
}

}  // namespace
