/*
 * Drives the INI reader and writer of platform/IniFile.h through files in a fresh TempDir per
 * test. Reads are table-driven: absence versus an empty value, trimming, quotes, duplicates, line
 * ends, the 1023-character cut, and the encodings that come back as UTF-8. Writes must change
 * lines in place and keep the file's encoding and line ends. They must refuse, without touching
 * the file, input that would break its line structure. Batches must land all or nothing and
 * exactly as single changes would, and no key may be lost when two processes write at once.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/IniFile.h"
#include "tests/ini/TempDir.h"

using namespace platform;

namespace {

// Builds a UTF-16LE file image: the FF FE byte order mark, then each code unit low byte first.
// Characters outside the BMP are already two surrogate units in a u16string, so they come out as
// four bytes.
std::string Utf16Le(const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// One read expectation; expected tells a key that is present but empty ("") apart from one that is
// missing (nullopt).
struct ReadCase {
    const char* name;
    std::string file;  // raw bytes; "-" for no file at all
    const char* section;
    const char* key;
    std::optional<std::string> expected;  // nullopt: absent, the caller's default applies
};

// Longer than the 1023-character cut, so the tests can see the tail dropped.
const std::string kLongValue(1500, 'x');

std::vector<ReadCase> ReadCases() {
    // Names are matched without regard to case, and the first of duplicate keys or sections wins.
    // FirstDuplicateSectionWins shows that a later section of the same name is never looked at, so
    // b=3 is not found. Windows1252 covers bytes that are not valid UTF-8, which must map to their
    // code page characters.
    return {
        {"NoFile", "-", "Global", "a", std::nullopt},
        {"NoSection", "[Other]\na=1\n", "Global", "a", std::nullopt},
        {"NoKey", "[Global]\nb=1\n", "Global", "a", std::nullopt},
        {"PresentButEmpty", "[Global]\na=\n", "Global", "a", ""},
        {"PresentBlanksOnly", "[Global]\na=   \n", "Global", "a", ""},
        {"Plain", "[Global]\na=hello\n", "Global", "a", "hello"},
        {"CaseOfNames", "[gLoBaL]\nLanguage=x\n", "GLOBAL", "language", "x"},
        {"TrimsBlanks", "  [ Global ]  \n\t key \t=\t some value \t\n", "Global", "key", "some value"},
        {"StripsDoubleQuotes", "[Global]\na=\" padded \"\n", "Global", "a", " padded "},
        {"StripsSingleQuotes", "[Global]\na='x'\n", "Global", "a", "x"},
        {"StripsOnlyOnePair", "[Global]\na=\"\"x\"\"\n", "Global", "a", "\"x\""},
        {"UnmatchedQuoteKept", "[Global]\na=\"x\n", "Global", "a", "\"x"},
        {"FirstDuplicateWins", "[Global]\na=first\na=second\n", "Global", "a", "first"},
        {"FirstDuplicateSectionWins", "[S]\na=1\n[S]\na=2\nb=3\n", "S", "b", std::nullopt},
        {"CommentIgnored", "[Global]\n;a=commented\na=real\n", "Global", "a", "real"},
        {"EqualsInValue", "[Global]\nurl=a=b=c\n", "Global", "url", "a=b=c"},
        {"KeyBeforeAnySectionIgnored", "a=1\n[Global]\n", "Global", "a", std::nullopt},
        {"KeyOfNextSectionNotSeen", "[Global]\n[Next]\na=1\n", "Global", "a", std::nullopt},
        {"CrLfLines", "[Global]\r\na=crlf\r\n", "Global", "a", "crlf"},
        {"BackslashSection", "[Bridge\\One]\nport=5080\n", "Bridge\\One", "port", "5080"},
        {"CutAt1023", "[Global]\na=" + kLongValue + "\n", "Global", "a", std::string(1023, 'x')},
        {"CutCountsCharacters", "[Global]\na=" + std::string(1022, 'x') + "\xC3\xA9\xC3\xA9\n", "Global", "a",
         std::string(1022, 'x') + "\xC3\xA9"},
        {"Utf8Bom", "\xEF\xBB\xBF[Global]\na=caf\xC3\xA9\n", "Global", "a", "caf\xC3\xA9"},
        {"Utf16LeBom", Utf16Le(u"[Strings]\r\nlan.name=Fran\u00E7ais \u20AC\r\n"), "Strings", "lan.name",
         "Fran\xC3\xA7" "ais \xE2\x82\xAC"},
        {"Utf16Surrogates", Utf16Le(u"[S]\nk=\U0001F600\n"), "S", "k", "\xF0\x9F\x98\x80"},
        {"Windows1252", "[Strings]\nk=Caf\xE9 \x80 \x93x\x94\n", "Strings", "k",
         "Caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D"},
    };
}

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class IniRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, GivesValueOrAbsence) {
    const ReadCase& c = GetParam();
    TempDir dir;
    // The "-" case points at a file that is never written, so the reader sees no file at all.
    std::string path = c.file == "-" ? dir.File("missing.ini") : dir.Write("t.ini", c.file);
    EXPECT_EQ(IniReadValue(path, c.section, c.key), c.expected);
    // The same lookup through the defaulting call: an absent key yields the caller's "DEFAULT",
    // while a present empty key yields "".
    EXPECT_EQ(IniReadString(path, c.section, c.key, "DEFAULT"), c.expected.value_or("DEFAULT"));
}

INSTANTIATE_TEST_SUITE_P(Cases, IniRead, ::testing::ValuesIn(ReadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A whole section comes back in file order with its keys' original spelling. level=9 is dropped as
// a case-insensitive duplicate of Level, quotes are stripped and long values are cut.
TEST(IniSection, ReadsWholeSectionInOrderFirstDuplicateWinsAndValuesCut) {
    TempDir dir;
    std::string path = dir.Write("t.ini",
                                 "[Logger\\Main]\nLevel = 3\n; comment\nFile=\"a b\"\nlevel=9\nlong=" + kLongValue +
                                     "\n[Logger\\Other]\nx=1\n");
    std::vector<IniEntry> expected = {{"Level", "3"}, {"File", "a b"}, {"long", std::string(1023, 'x')}};
    EXPECT_EQ(IniReadSection(path, "logger\\main"), expected);
    // Only a full section name matches; "Logger" is not a prefix match for "Logger\Main".
    EXPECT_TRUE(IniReadSection(path, "Logger").empty());
    EXPECT_TRUE(IniReadSection(dir.File("none.ini"), "Logger\\Main").empty());
    // Section names keep the spelling they have in the file.
    EXPECT_EQ(IniReadSectionNames(path), (std::vector<std::string>{"Logger\\Main", "Logger\\Other"}));
}

// Every line the write does not touch, comments and blank lines included, must survive byte for
// byte.
TEST(IniWrite, ChangesOneKeyInPlaceAndKeepsEveryOtherLine) {
    TempDir dir;
    std::string original =
        "; settings\n[Global]\nautoLogin=0\nLanguage=strings_en.ini\n\n[Connection0]\nProfileName=office\n";
    std::string path = dir.Write("Phone.ini", original);
    // The found key takes the caller's spelling, so autoLogin becomes autologin.
    ASSERT_TRUE(IniWriteString(path, "GLOBAL", "autologin", "1"));
    // A new key goes after the section's last key line, ahead of the blank line that separates
    // sections.
    ASSERT_TRUE(IniWriteString(path, "Global", "Volume", "-2000"));
    // A section not yet in the file is appended at its end.
    ASSERT_TRUE(IniWriteString(path, "Connection1", "ProfileName", "home"));
    EXPECT_EQ(TempDir::Read(path),
              "; settings\n[Global]\nautologin=1\nLanguage=strings_en.ini\nVolume=-2000\n\n[Connection0]\n"
              "ProfileName=office\n[Connection1]\nProfileName=home\n");
}

TEST(IniWrite, ValuesRoundTripIncludingBlanksQuotesAndEmpty) {
    TempDir dir;
    std::string path = dir.File("Phone.ini");
    // Values with outer blanks or matching outer quotes only survive if the writer quotes them,
    // since the reader trims and strips one pair of quotes.
    for (std::string value : {"", " padded ", "\"quoted\"", "'single'", "a=b;c", "caf\xC3\xA9"}) {
        ASSERT_TRUE(IniWriteString(path, "S", "k", value)) << value;
        EXPECT_EQ(IniReadValue(path, "S", "k"), value);
    }
}

TEST(IniWrite, CreatesMissingFilePrivate) {
    TempDir dir;
    std::string path = dir.File("new.ini");
    ASSERT_TRUE(IniWriteString(path, "Global", "a", "1"));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // A file the writer creates may be read and written by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(TempDir::Read(path), "[Global]\na=1\n");
}

TEST(IniWrite, KeepsUtf16AndCrLfOfAnExistingFile) {
    TempDir dir;
    std::string path = dir.Write("s.ini", Utf16Le(u"[Strings]\r\nlan.name=Fran\u00E7ais\r\n"));
    ASSERT_TRUE(IniWriteString(path, "Strings", "k", "\xE2\x82\xAC"));
    // The new UTF-8 value is stored as UTF-16LE and ends its line with CRLF, like the lines
    // already in the file.
    EXPECT_EQ(TempDir::Read(path), Utf16Le(u"[Strings]\r\nlan.name=Fran\u00E7ais\r\nk=\u20AC\r\n"));
}

// A write that must be refused, with the section, key and value it tries.
struct RefusedWrite {
    const char* name;
    const char* section;
    const char* key;
    std::string value;
};

void PrintTo(const RefusedWrite& c, std::ostream* os) { *os << c.name; }

class IniWriteRefused : public ::testing::TestWithParam<RefusedWrite> {};

TEST_P(IniWriteRefused, LeavesFileUntouched) {
    TempDir dir;
    const std::string original = "[Global]\na=1\n";
    std::string path = dir.Write("Phone.ini", original);
    const RefusedWrite& c = GetParam();
    EXPECT_FALSE(IniWriteString(path, c.section, c.key, c.value));
    // A refused write must not even rewrite the file unchanged.
    EXPECT_EQ(TempDir::Read(path), original);
}

// Line breaks or NUL in a value, and '=', a leading ';', blanks only, ']' or a line break in a
// name, would forge or hide lines. ValueWithLf would add an [Evil] section.
INSTANTIATE_TEST_SUITE_P(Cases, IniWriteRefused,
                         ::testing::Values(RefusedWrite{"ValueWithLf", "Global", "a", "x\n[Evil]\nk=v"},
                                           RefusedWrite{"ValueWithCr", "Global", "a", "x\ry"},
                                           RefusedWrite{"ValueWithNul", "Global", "a", std::string("x\0y", 3)},
                                           RefusedWrite{"KeyWithEquals", "Global", "a=b", "1"},
                                           RefusedWrite{"KeyComment", "Global", ";a", "1"},
                                           RefusedWrite{"EmptyKey", "Global", " ", "1"},
                                           RefusedWrite{"SectionWithBracket", "Glo]bal", "a", "1"},
                                           RefusedWrite{"SectionWithLf", "Global\n[x", "a", "1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IniWrite, FailsWhenFolderIsMissingOrAFileOrReadOnly) {
    TempDir dir;
    // The parent folder is missing, then a plain file, then the target itself is a folder.
    EXPECT_FALSE(IniWriteString(dir.File("missing/Phone.ini"), "S", "k", "v"));
    dir.Write("afile", "x");
    EXPECT_FALSE(IniWriteString(dir.File("afile/Phone.ini"), "S", "k", "v"));
    ::mkdir(dir.File("dir.ini").c_str(), 0700);
    EXPECT_FALSE(IniWriteString(dir.File("dir.ini"), "S", "k", "v"));
    // Only a process not running as root is barred by the 0500 folder's missing write bit.
    if (::geteuid() != 0) {  // root writes anywhere
        ::mkdir(dir.File("ro").c_str(), 0500);
        EXPECT_FALSE(IniWriteString(dir.File("ro/Phone.ini"), "S", "k", "v"));
    }
}

TEST(IniWrite, BatchIsAllOrNothing) {
    TempDir dir;
    std::string path = dir.Write("Phone.ini", "[Global]\na=1\n");
    // The second change is refused for its line break, so the valid first change must not land
    // either.
    EXPECT_FALSE(IniWriteChanges(path, {{"Global", "a", "2"}, {"Global", "b", "bad\n"}}));
    EXPECT_EQ(IniReadValue(path, "Global", "a"), "1");
    EXPECT_TRUE(IniWriteChanges(path, {{"Global", "a", "2"}, {"Other", "b", "3"}}));
    EXPECT_EQ(IniReadValue(path, "Global", "a"), "2");
    EXPECT_EQ(IniReadValue(path, "Other", "b"), "3");
}

// A batch lands exactly as its changes would one by one: the first of
// duplicate sections and keys changes, a key named twice keeps its last
// spelling and value, new keys follow the section's last line in the order
// first named, and new sections go to the end.
TEST(IniWrite, BatchMatchesChangesMadeOneByOne) {
    // [A] and [a] are one section written twice, and x and X are duplicate keys, so only the first
    // of each is ever changed.
    const std::string original = "; top\n[A]\nx=1\nX=dup\n\n[b]\nk=old\n\n[a]\nx=second\n";
    // Traced: new1 joins the first [A], and NEW1 later renames it and sets 3. " B " trims to b and
    // K respells k. X changes x=1, not X=dup. y's blanks force quotes. C is created once, and c2
    // joins it.
    const std::vector<IniChange> changes = {{"a", "new1", "1"}, {" B ", "K", "new"}, {"A", "X", "2"},
                                            {"C", "c1", "1"},   {"a", "NEW1", "3"},  {"b", "k2", "v"},
                                            {"c", "c2", "2"},   {"A", "y", " sp "}};
    const std::string expected =
        "; top\n[A]\nX=2\nX=dup\nNEW1=3\ny=\" sp \"\n\n[b]\nK=new\nk2=v\n\n[a]\nx=second\n[C]\nc1=1\nc2=2\n";
    IniDocument batch = IniDocument::Parse(original);
    batch.Apply(changes);
    EXPECT_EQ(batch.Serialize(), expected);
    IniDocument single = IniDocument::Parse(original);
    // Applying each change on its own must give the same text as Apply on the whole batch.
    for (const IniChange& change : changes) single.Set(change.section, change.key, change.value);
    EXPECT_EQ(single.Serialize(), expected);

    TempDir dir;
    std::string path = dir.Write("t.ini", original);
    // The file path through IniWriteChanges must produce the same text.
    ASSERT_TRUE(IniWriteChanges(path, changes));
    EXPECT_EQ(TempDir::Read(path), expected);
}

// Two processes each write 150 keys, one file write per key, alternating between two sections.
// Every key of both must be there afterwards, so the writer's read-modify-write of the shared file
// must not interleave across processes.
TEST(IniWrite, ConcurrentWritersInTwoProcessesLoseNothing) {
    TempDir dir;
    std::string path = dir.File("shared.ini");
    constexpr int kKeys = 150;
    auto writeKeys = [&](const char* prefix) {
        bool ok = true;
        for (int i = 0; i < kKeys; ++i) {
            // ok sits after the call, so a failed write does not skip the writes that follow.
            ok = IniWriteString(path, i % 2 ? "Odd" : "Even", prefix + std::to_string(i), std::to_string(i)) && ok;
        }
        return ok;
    };
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves with _exit and its own result, so it never runs the test framework's
    // teardown or exit handlers.
    if (child == 0) ::_exit(writeKeys("child") ? 0 : 1);
    EXPECT_TRUE(writeKeys("parent"));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const char* prefix : {"parent", "child"}) {
        for (int i = 0; i < kKeys; ++i) {
            EXPECT_EQ(IniReadValue(path, i % 2 ? "Odd" : "Even", prefix + std::to_string(i)), std::to_string(i));
        }
    }
}

}  // namespace
