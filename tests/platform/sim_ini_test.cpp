// The simulated private-profile calls on real files: what Windows does to
// whitespace, quotes, case, duplicates, comments, line ends, buffer sizes,
// odd and hostile files, missing and read-only files. The expected results
// are those of the real calls under Wine (tests/wine/ini_diff.sh replays the
// wider set of cases in tests/inidiff against both).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;  // "...\0..."s keeps embedded NULs

// Being nonzero, an untouched byte cannot pass for the NUL that should end the text.
constexpr unsigned char kFill = 0xCC;  // what an untouched buffer byte holds
constexpr size_t kGuard = 16;          // bytes past the buffer that must stay put

// Filled by Check. When ret falls outside 0..size-1, text stays empty and terminated stays false,
// which is also what a call with size 0 leaves.
struct Result {
    int ret = 0;
    std::string text;     // the first ret bytes
    bool terminated = false;  // out[ret] is the NUL
    bool guardIntact = true;  // nothing written at or past out[size]
    std::string raw;      // the whole buffer as left by the call
};

// Gives each test its own temporary folder, with path_ naming a file in it that does not exist
// until seed() or write() makes it. Tests that need a missing file rely on that.
class SimIni : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "corvane-ini-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer, and
        // templ holds the real folder name afterwards.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        path_ = (fs::path(dir_) / "test.ini").string();
    }
    void TearDown() override {
        std::error_code ec;
        // Gives the owner full rights again in case a test stopped while the file was read-only.
        // The error_code forms keep a missing file from throwing here.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    // Replaces whatever the file held. Binary mode and an explicit length carry CR, LF and
    // embedded NULs through unchanged. A failed ASSERT leaves this helper but not the test that
    // called it.
    void seed(const std::string& bytes) {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        ASSERT_EQ(std::fclose(f), 0);
    }
    std::string bytes() const {
        std::string data;
        std::FILE* f = std::fopen(path_.c_str(), "rb");
        // A marker instead of an empty string, so that a missing file and an empty one compare
        // differently.
        if (!f) return "<missing>";
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.append(chunk, got);
        std::fclose(f);
        return data;
    }
    bool exists() const { return fs::exists(path_); }

    // Expects the buffer to hold size bytes for the call followed by kGuard more, all set to kFill
    // beforehand. The size must not be negative, since it is used as an offset into the buffer.
    static Result Check(const std::vector<unsigned char>& buffer, int size, int ret) {
        Result r;
        r.ret = ret;
        r.raw.assign(buffer.begin(), buffer.begin() + size);
        // ret equal to size is out of range too: the NUL stands at out[ret] and has to lie inside
        // the buffer. With size 8, the longest text is 7 bytes.
        if (ret >= 0 && ret < size) {
            r.text.assign(buffer.begin(), buffer.begin() + ret);
            r.terminated = buffer[static_cast<size_t>(ret)] == '\0';
        }
        for (size_t i = static_cast<size_t>(size); i < buffer.size(); ++i)
            if (buffer[i] != kFill) r.guardIntact = false;
        return r;
    }
    // Tells the call about size bytes while allocating 16 more, so a small overrun lands in the
    // guard, where Check sees it. Negative sizes must go straight to the platform call instead.
    Result read(const char* section, const char* key, const char* def, int size) {
        std::vector<unsigned char> buffer(static_cast<size_t>(size) + kGuard, kFill);
        int ret = plat::ProfileGetString(section, key, def, reinterpret_cast<char*>(buffer.data()), size,
                                         path_.c_str());
        return Check(buffer, size, ret);
    }
    // For values of up to 4095 bytes. The odd default lets a test tell a key that was not found
    // from one whose value is empty.
    std::string value(const char* section, const char* key, const char* def = "<default>") {
        return read(section, key, def, 4096).text;
    }
    // The list separates names with NULs, so text and raw contain embedded NULs and have to be
    // compared with literals that carry the s suffix.
    Result names(int size) {
        std::vector<unsigned char> buffer(static_cast<size_t>(size) + kGuard, kFill);
        int ret = plat::ProfileGetSectionNames(reinterpret_cast<char*>(buffer.data()), size, path_.c_str());
        return Check(buffer, size, ret);
    }
    bool write(const char* section, const char* key, const char* v) {
        return plat::ProfileWriteString(section, key, v, path_.c_str());
    }

    std::string dir_;
    std::string path_;
};

// ---- reading -----------------------------------------------------------------

struct ReadCase {
    const char* what;
    // A std::string rather than a char pointer, because some rows have NULs inside the file.
    std::string file;
    const char* section;
    const char* key;
    const char* def;
    std::string expected;
};

TEST_F(SimIni, ReadsTrimMatchAndFallBackAsWindowsDoes) {
    // Shared by the rows about names, blanks and quotes. For k3 the outer blanks go first and then
    // one pair of quotes, which leaves two blanks on each side of q. For k5 the quotes differ, so
    // both stay.
    const std::string file =
        "  [ Sec One ]  \r\n"
        "  key one  =  value one  \r\n"
        "k2=\"quoted\"\r\n"
        "k3=  \"  q  \"  \r\n"
        "k4='single'\r\n"
        "k5=\"mis'\r\n"
        "k8=\"\r\n"
        "k9=\"\"\r\n"
        "k10=\t tab\x0b\x0c\x1a\r\n"
        "k11= \xa0nbsp\xa0 \r\n"
        ";comment=1\r\n"
        "bare\r\n"
        "=emptykey\r\n"
        "Mixed=Case\r\n"
        "\xe9=lower\r\n";
    // Rows that pass the shared file differ in what they ask for; the others bring their own file.
    // In the 1252 row the four characters become E9, 80, a question mark for the Cyrillic letter
    // and a plain A for the A with macron. In the broken UTF-8 row the last four bytes form one
    // valid character, which UTF-16 holds as two units, and it gives two question marks. A default
    // made of three spaces shrinks to one, as its first character is kept.
    const ReadCase cases[] = {
        {"trimmed names and value", file, "Sec One", "key one", "d", "value one"},
        {"blanks around asked names", file, " Sec One\t", "\x0bkey one ", "d", "value one"},
        {"double quotes go", file, "Sec One", "k2", "d", "quoted"},
        {"quotes go, blanks inside stay", file, "Sec One", "k3", "d", "  q  "},
        {"single quotes go", file, "Sec One", "k4", "d", "single"},
        {"mismatched quotes stay", file, "Sec One", "k5", "d", "\"mis'"},
        {"a lone quote stays", file, "Sec One", "k8", "d", "\""},
        {"empty quotes give nothing", file, "Sec One", "k9", "d", ""},
        {"tab VT FF Ctrl-Z are blanks", file, "Sec One", "k10", "d", "tab"},
        {"no-break space is not", file, "Sec One", "k11", "d", "\xa0nbsp\xa0"},
        {"a comment is a key", file, "Sec One", ";comment", "d", "1"},
        {"a key without '=' gives the default", file, "Sec One", "bare", "d", "d"},
        {"the empty key", file, "Sec One", "", "d", "emptykey"},
        {"ASCII case folds", file, "SEC ONE", "mIXED", "d", "Case"},
        {"accented letters do not fold", file, "Sec One", "\xc9", "d", "d"},
        {"missing key", file, "Sec One", "nope", "fallback", "fallback"},
        {"missing section", file, "Nope", "k2", "fallback", "fallback"},
        {"default loses trailing spaces", file, "Nope", "k", "  def  ", "  def"},
        {"default keeps its first character", file, "Nope", "k", "   ", " "},
        {"default keeps trailing tabs", file, "Nope", "k", "\tx\t", "\tx\t"},
        {"default loses its quotes", file, "Nope", "k", "\"def\"  ", "def"},
        {"null default", file, "Nope", "k", nullptr, ""},
        {"first duplicate key wins", "[a]\r\nk=1\r\nK=2\r\n", "a", "k", "d", "1"},
        {"first duplicate section wins", "[a]\r\nk=1\r\n[A]\r\nj=2\r\n", "a", "j", "d", "d"},
        {"bare first key hides later one", "[a]\r\nk\r\nk=5\r\n", "a", "k", "d", "d"},
        {"text before the first section", "top=1\r\n[a]\r\n", "", "top", "d", "1"},
        {"name up to the last bracket", "[c]]x\r\nk=4\r\n", "c]", "k", "d", "4"},
        {"unclosed header is a key", "[a\r\nk=2\r\n", "", "k", "d", "2"},
        {"LF and CR end lines too", "[a]\nx=1\ry=2\n\rk=3", "a", "k", "d", "3"},
        {"NUL ends a value", "[a]\r\nk=ab\0cd\r\n"s, "a", "k", "d", "ab"},
        {"NUL after a blank keeps the blank", "[a]\r\nk=ab \0cd\r\n"s, "a", "k", "d", "ab "},
        {"NUL in a key, '=' past it", "[a]\r\nk\0x=v\r\n"s, "a", "k", "d", "v"},
        {"UTF-8 file reaches us in 1252", "\xef\xbb\xbf[a]\r\nk=\xc3\xa9\xe2\x82\xac\xd0\x96\xc4\x80\r\n", "a",
         "k", "d", "\xe9\x80?A"},
        {"UTF-16 LE file", "\xff\xfe[\0a\0]\0\n\0k\0=\0v\0"s, "a", "k", "d", "v"},
        {"UTF-16 BE file", "\xfe\xff\0[\0a\0]\0\n\0k\0=\0v"s, "a", "k", "d", "v"},
        {"UTF-16 without a mark is ANSI", "[\0a\0]\0\n\0k\0=\0v\0"s, "a", "k", "d", "d"},
        {"broken UTF-8", "\xef\xbb\xbfk=\xff|\xe0\x80\xaf|\xe2\x82|\xf0\x9f\x98\x80", "", "k", "d", "?|??|?|??"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        seed(c.file);
        // Leaves room for 63 bytes and the NUL, so no row here is cut; a longer expected value
        // would need a larger size.
        Result r = read(c.section, c.key, c.def, 64);
        EXPECT_EQ(r.text, c.expected);
        // Not redundant with the text: a ret outside the buffer leaves text empty, which would
        // satisfy the rows that expect an empty value.
        EXPECT_EQ(r.ret, static_cast<int>(c.expected.size()));
        EXPECT_TRUE(r.terminated);
        EXPECT_TRUE(r.guardIntact);
    }
}

struct CutCase {
    const char* value;  // as in the file, or as the default
    int size;
    std::string expected;  // the buffer's first size bytes
};

TEST_F(SimIni, ReadsCutAtTheBufferAndCountWhatWasCopied) {
    const std::string cc(1, static_cast<char>(kFill));
    // Plain text is copied up to size - 1 bytes, so 8 bytes hold abcdefg and the NUL. Size 0
    // expects no bytes at all, not even a NUL. The quoted value in 9 bytes gives seven letters,
    // the NUL and one untouched byte, and returns 7.
    const CutCase cases[] = {
        {"abcdefgh", 0, ""},
        {"abcdefgh", 1, "\0"s},
        {"abcdefgh", 2, "a\0"s},
        {"abcdefgh", 8, "abcdefg\0"s},
        {"abcdefgh", 9, "abcdefgh\0"s},
        {"abcdefgh", 10, "abcdefgh\0"s + cc},
        // Quoted: the closing quote only goes when the buffer is at least as
        // long as the text after the opening one; one byte shorter, and the
        // last letter goes instead.
        {"\"abcdefgh\"", 8, "abcdefg\0"s},
        {"\"abcdefgh\"", 9, "abcdefg\0"s + cc},
        {"\"abcdefgh\"", 10, "abcdefgh\0"s + cc},
        {"\"a\"", 2, "\0"s + cc},
        {"\"a\"", 3, "a\0"s + cc},
        {"\"\"", 1, "\0"s},
        {"''", 3, "\0"s + cc + cc},
    };
    for (const CutCase& c : cases) {
        // Each value is tried as stored text and again as the default of a missing key, since both
        // must be unquoted and cut alike.
        for (bool asDefault : {false, true}) {
            SCOPED_TRACE(std::string(c.value) + " in " + std::to_string(c.size) + " bytes" +
                         (asDefault ? " (default)" : ""));
            seed("[a]\r\nk=" + std::string(c.value) + "\r\n");
            Result r = asDefault ? read("a", "missing", c.value, c.size) : read("a", "k", "d", c.size);
            EXPECT_EQ(r.raw, c.expected);
            // The expected count is the position of the first NUL, such as 7 for abcdefg. This
            // works because no row has a NUL within its text; the row without one has size 0 and
            // expects 0.
            size_t nul = c.expected.find('\0');
            EXPECT_EQ(r.ret, nul == std::string::npos ? 0 : static_cast<int>(nul));
            EXPECT_TRUE(r.guardIntact);
        }
    }
}

TEST_F(SimIni, ReadsOfNoFileOrNoBufferGiveTheDefaultOrNothing) {
    // Must come before seed(), while there is still no file. The next line checks that reading did
    // not create one.
    EXPECT_EQ(value("a", "k", "fallback"), "fallback");
    EXPECT_FALSE(exists());
    // Has no terminating NUL, so it is compared below with an explicit length of 4. Any byte
    // written by the calls with size 0 or -5 would show there.
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(plat::ProfileGetString("a", "k", "def", out, 0, path_.c_str()), 0);
    EXPECT_EQ(plat::ProfileGetString("a", "k", "def", out, -5, path_.c_str()), 0);
    // A null buffer returns 0 even with a usable size, not the length of the default.
    EXPECT_EQ(plat::ProfileGetString("a", "k", "def", nullptr, 8, path_.c_str()), 0);
    EXPECT_EQ(plat::ProfileGetSectionNames(out, 0, path_.c_str()), 0);
    EXPECT_EQ(std::string(out, 4), "xxxx");
    seed("");
    EXPECT_EQ(value("a", "k", "empty file"), "empty file");
}

TEST_F(SimIni, LongLinesHaveNoLimit) {
    const std::string longValue(5000, 'x'), longKey(6000, 'y'), longSection(5000, 's');
    seed("[a]\r\nk=" + longValue + "\r\n" + longKey + "=" + std::string(7000, 'z') + "\r\n[" + longSection +
         "]\r\nk=2\r\n");
    // The value has 5000 bytes, so this buffer takes 4095 of them and the NUL.
    Result cut = read("a", "k", "d", 4096);
    EXPECT_EQ(cut.ret, 4095);
    EXPECT_EQ(cut.text, longValue.substr(0, 4095));
    EXPECT_TRUE(cut.terminated && cut.guardIntact);
    // 5001 is the smallest size that holds all 5000 bytes and the NUL.
    EXPECT_EQ(read("a", "k", "d", 5001).text, longValue);
    EXPECT_EQ(read("a", longKey.c_str(), "d", 8000).ret, 7000);
    EXPECT_EQ(value(longSection.c_str(), "k"), "2");
    Result list = names(6000);
    // 1 for the name a, 5000 for the long name and one NUL after each make 5003. The NUL that
    // closes the list is not counted, which is why the next line compares 5004 bytes.
    EXPECT_EQ(list.ret, 5003);
    EXPECT_EQ(list.raw.substr(0, 5004), "a\0"s + longSection + "\0\0"s);

    // The write has to carry the long lines already in the file through a rewrite and then find
    // the 5000-byte section name again.
    ASSERT_TRUE(write(longSection.c_str(), "k2", std::string(9000, 'v').c_str()));
    EXPECT_EQ(read(longSection.c_str(), "k2", "d", 10000).ret, 9000);
}

// ---- section names -----------------------------------------------------------

TEST_F(SimIni, SectionNamesAreCutTwoBytesShortUnlessAllFitWithAByteToSpare) {
    // Entries before the first header and sections with an empty or blank name add nothing to the
    // list, and the blanks around de are trimmed.
    seed("top=1\r\n[abc]\r\n[]\r\n[ de ]\r\n[ ]\r\n[f]\r\n");  // list: "abc\0de\0f\0\0", 10 bytes
    const std::string cc(1, static_cast<char>(kFill));
    // A list that does not fit is cut to size - 2 bytes and then gets a NUL, even in the middle of
    // a name: size 7 returns 5 for abc, NUL, d. Size 10 equals the whole list and is still cut,
    // returning 8. From size 11 on the list is complete and the count is 9, without the closing
    // NUL.
    struct {
        int size;
        int ret;
        std::string buffer;
    } cases[] = {
        {0, 0, ""},
        {1, 0, "\0"s},
        {2, 0, "\0"s + cc},
        {3, 1, "a\0"s + cc},
        {5, 3, "abc\0"s + cc},
        {6, 4, "abc\0\0"s + cc},
        {7, 5, "abc\0d\0"s + cc},
        {10, 8, "abc\0de\0f\0"s + cc},
        {11, 9, "abc\0de\0f\0\0"s + cc},
        {12, 9, "abc\0de\0f\0\0"s + cc + cc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Result r = names(c.size);
        EXPECT_EQ(r.ret, c.ret);
        EXPECT_EQ(r.raw, c.buffer);
        EXPECT_TRUE(r.guardIntact);
    }
}

TEST_F(SimIni, SectionNamesOfNoFileOrNoSectionsAreAnEmptyList) {
    // The null entry has to stay first: it skips seed(), and later rounds leave a file behind.
    for (const char* file : {static_cast<const char*>(nullptr), "", "k=v\r\n", "[]\r\n[ ]\r\n"}) {
        SCOPED_TRACE(file ? file : "no file");
        if (file) seed(file);
        Result r = names(4);
        EXPECT_EQ(r.ret, 0);
        // An empty list is ended by a single NUL; the second byte stays untouched.
        EXPECT_EQ(r.raw[0], '\0');
        EXPECT_EQ(static_cast<unsigned char>(r.raw[1]), kFill);
    }
}

TEST_F(SimIni, DuplicateSectionsAreListedEachTime) {
    // Lookups treat x and X as the same section, but the list neither merges them nor changes
    // their spelling.
    seed("[x]\r\n[y]\r\n[X]\r\n");
    EXPECT_EQ(names(32).raw.substr(0, 7), "x\0y\0X\0\0"s);
}

// ---- writing -----------------------------------------------------------------

struct Op {
    const char* section;
    const char* key;
    const char* value;  // null deletes
};

// One file and a series of calls applied to it in order; the bytes are compared after the last
// one.
struct WriteCase {
    const char* what;
    // No value means no file at all, unlike an empty string, which would seed an empty file.
    std::optional<std::string> file;  // none: no file
    std::vector<Op> ops;
    std::string expected;  // the file afterwards
};

TEST_F(SimIni, WritesRewriteTheFileAsWindowsUnderstoodIt) {
    // A write that changes something lays out the whole file again: blanks around keys and values
    // go, blank lines go and every line ends in CR LF. A write that changes nothing keeps the
    // bytes as they were. The header of a nameless section is not written out, so its keys end up
    // under the section before it. Of the entries with an empty key, =y goes because it directly
    // follows =x, while =z stays because q=1 stands between. Values are passed in as 1252 and
    // stored in the file's own encoding, so E9 80 becomes C3 A9 E2 82 AC.
    const WriteCase cases[] = {
        {"new file", std::nullopt, {{"Sec", "Key", "Value"}, {"sec", "key2", "v2"}, {"other", "a", "b"}},
         "[Sec]\r\nKey=Value\r\nkey2=v2\r\n[other]\r\na=b\r\n"},
        {"missing key goes after the last entry, blanks dropped",
         "[a]\r\nk = v \r\n\r\n; c\r\n\r\n[b]\r\nx=1\r\n",
         {{"a", "zz", "new"}},
         "[a]\r\nk=v\r\n; c\r\nzz=new\r\n[b]\r\nx=1\r\n"},
        {"missing section at the end, no final newline", "[a]\r\nk=1", {{"b", "j", "2"}},
         "[a]\r\nk=1\r\n[b]\r\nj=2\r\n"},
        {"unchanged value leaves the file alone", "[a]\r\nk = v \r\n\r\n", {{"A", "K", "  v"}},
         "[a]\r\nk = v \r\n\r\n"},
        {"case of a value matters", "[a]\r\nk=v\r\n", {{"a", "k", "V"}}, "[a]\r\nk=V\r\n"},
        {"fronts trimmed, ends kept", std::nullopt, {{" s2 ", " k ", " v "}}, "[s2 ]\r\nk =v \r\n"},
        {"asked names trimmed to match", "[s]\r\nk=1\r\n", {{"\ts ", " k\t", "2"}}, "[s]\r\nk=2\r\n"},
        {"first duplicate key changes", "[a]\r\nk=1\r\nk=2\r\n", {{"a", "k", "3"}}, "[a]\r\nk=3\r\nk=2\r\n"},
        {"first duplicate section gets the new key", "[a]\r\n[a]\r\nj=1\r\n", {{"a", "j", "2"}},
         "[a]\r\nj=2\r\n[a]\r\nj=1\r\n"},
        {"bare key gets a value", "[a]\r\nk\r\n", {{"a", "k", ""}}, "[a]\r\nk=\r\n"},
        {"bare key kept bare", "[a]\r\nflag\r\n", {{"a", "n", "1"}}, "[a]\r\nflag\r\nn=1\r\n"},
        {"nameless section first, without header", "[a]\r\n", {{"", "top", "1"}}, "top=1\r\n[a]\r\n"},
        {"empty-named section joins the one before", "[a]\r\nk=1\r\n[]\r\nk=2\r\n", {{"a", "n", "1"}},
         "[a]\r\nk=1\r\nn=1\r\nk=2\r\n"},
        {"header junk goes, last bracket kept", "  [b]junk\r\n[c]]\r\n", {{"b", "k", "1"}},
         "[b]\r\nk=1\r\n[c]]\r\n"},
        {"'=value' after an empty key is dropped", "[a]\r\n=x\r\n=y\r\nq=1\r\n=z\r\n", {{"a", "n", "1"}},
         "[a]\r\n=x\r\nq=1\r\n=z\r\nn=1\r\n"},
        {"NUL cuts names and values", "[a]\r\nk=ab \0cd\r\n\0\r\n[b\0x]\r\n"s, {{"a", "n", "1"}},
         "[a]\r\nk=ab \r\n\r\nn=1\r\n[b]\r\n"},
        {"line ends become CR LF", "[a]\nk=1\r[b]\r\r\nk=2", {{"b", "n", "x"}},
         "[a]\r\nk=1\r\n[b]\r\nk=2\r\nn=x\r\n"},
        {"delete takes the first key", "[a]\r\nk=1\r\nK=2\r\n", {{"a", "k", nullptr}}, "[a]\r\nK=2\r\n"},
        {"delete goes on to later sections", "[a]\r\nk=1\r\n[A]\r\nj=2\r\n", {{"a", "j", nullptr}},
         "[a]\r\nk=1\r\n[A]\r\n"},
        {"delete takes names as given", "[a]\r\nk=1\r\n", {{" a", "k", nullptr}, {"a", "k ", nullptr}},
         "[a]\r\nk=1\r\n"},
        {"delete of a missing key leaves the file alone", "[a]\r\n\r\nk=1", {{"a", "x", nullptr}},
         "[a]\r\n\r\nk=1"},
        {"delete of the last key leaves the header", "[a]\r\nk=1\r\n[b]\r\n", {{"a", "k", nullptr}},
         "[a]\r\n[b]\r\n"},
        {"UTF-8 file stays UTF-8", "\xef\xbb\xbf[a]\r\nk=\xd0\x96\r\n", {{"a", "j", "\xe9\x80"}},
         "\xef\xbb\xbf[a]\r\nk=\xd0\x96\r\nj=\xc3\xa9\xe2\x82\xac\r\n"},
        {"UTF-16 LE file stays UTF-16 LE", "\xff\xfe", {{"a", "j", "\xe9"}},
         "\xff\xfe[\0a\0]\0\r\0\n\0j\0=\0\xe9\0\r\0\n\0"s},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Clears the file of the row before; otherwise a row without a file would start from old
        // contents. The first round finds nothing to remove, hence the error_code.
        fs::remove(path_, ec);
        if (c.file) seed(*c.file);
        // Success is also expected from calls that leave the file alone, such as deleting a key
        // that is not there.
        for (const Op& op : c.ops) EXPECT_TRUE(write(op.section, op.key, op.value));
        EXPECT_EQ(bytes(), c.expected);
    }
}

TEST_F(SimIni, WrittenValuesReadBackTrimmed) {
    // All rows write the same key, so each replaces the value before it. A line end inside a value
    // really ends the line, so k reads back as x. A lone tab reads back as empty and not as the
    // default, because the key exists.
    struct {
        const char* written;
        const char* read;
    } cases[] = {
        {"plain", "plain"},       {"  lead", "lead"},     {"trail  ", "trail"},
        {"\"q\"", "q"},           {"\t", ""},              {"a=b", "a=b"},
        {"x\r\ny=z", "x"},        {"\xff\x80\x01", "\xff\x80\x01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        ASSERT_TRUE(write("s", "k", c.written));
        EXPECT_EQ(value("s", "k"), c.read);
    }
}

TEST_F(SimIni, DeleteWithoutAFileCreatesNothing) {
    // With nothing to delete the call still succeeds, and it must not leave an empty file behind.
    EXPECT_TRUE(write("a", "k", nullptr));
    EXPECT_FALSE(exists());
    seed("");
    EXPECT_TRUE(write("a", "k", nullptr));
    // The empty file gains neither a byte order mark nor a line end.
    EXPECT_EQ(bytes(), "");
}

TEST_F(SimIni, WritesIntoAMissingFolderFail) {
    const std::string inMissing = dir_ + "/missing/test.ini";
    EXPECT_FALSE(plat::ProfileWriteString("a", "k", "v", inMissing.c_str()));
    // Deleting fails here although it succeeds when just the file is missing: the folder has to
    // exist.
    EXPECT_FALSE(plat::ProfileWriteString("a", "k", nullptr, inMissing.c_str()));
    EXPECT_FALSE(fs::exists(dir_ + "/missing"));
}

TEST_F(SimIni, ReadOnlyFileRefusesEveryWriteAndStaysUntouched) {
    const std::string original = "[a]\r\nk=v\r\n\r\n";
    seed(original);
    ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
    // Includes a write of the value already there and a delete of a missing key. On a writable
    // file both succeed without changing a byte; on a read-only one they are refused like the
    // rest.
    const Op ops[] = {{"a", "k", "v"}, {"a", "k", "x"}, {"a", "k", nullptr}, {"a", "missing", nullptr},
                      {"b", "k", "x"}};
    for (const Op& op : ops) {
        SCOPED_TRACE(std::string(op.section) + "/" + op.key);
        EXPECT_FALSE(write(op.section, op.key, op.value));
        EXPECT_EQ(bytes(), original);
    }
    EXPECT_EQ(value("a", "k"), "v");
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    EXPECT_TRUE(write("a", "k", "y"));
    // The blank line at the end is gone, which shows that the whole file was rewritten once the
    // write was allowed.
    EXPECT_EQ(bytes(), "[a]\r\nk=y\r\n");
}

TEST_F(SimIni, AFolderInPlaceOfTheFileIsNeitherReadNorWritten) {
    // A folder now holds the name, so opening it as a file has to count as having no file for
    // reads and as a failure for writes.
    fs::create_directory(path_);
    EXPECT_EQ(value("a", "k", "d"), "d");
    EXPECT_EQ(names(8).ret, 0);
    EXPECT_FALSE(write("a", "k", "v"));
}

// ---- hostile files -----------------------------------------------------------

// Random files built from the bytes that matter to the parser: every call
// stays inside its buffer, ends it with a NUL, and a value written with
// plain characters reads back as written.
TEST_F(SimIni, HostileFilesNeverBreakTheCalls) {
    // The s suffix keeps the NUL and what follows it; without it the alphabet would end after ten
    // characters. The literal is split before aAkK because a is a hex digit and would be taken
    // into the \xa9 escape.
    const std::string alphabet = "[]=;\"' \t\r\n\0\x1a\x0b\xef\xbb\xbf\xff\xfe\x80\xc3\xa9" "aAkK"s;
    const size_t letters = alphabet.size();
    // A fixed start value gives the same files on every run, so a failing round number can be
    // reproduced.
    uint32_t state = 12345;
    auto next = [&state] {
        // Relies on unsigned arithmetic wrapping at 32 bits. The low bits of such a generator
        // repeat after short cycles, so the shift drops eight of them.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        std::string file;
        size_t length = next() % 200;
        for (size_t i = 0; i < length; ++i) file += alphabet[next() % letters];
        seed(file);
        // Starts at 1, the smallest size with room for a NUL. That makes ret < size a fair demand
        // on every call below.
        for (int size : {1, 2, 3, 7, 64}) {
            Result r = read("a", "k", "dflt", size);
            EXPECT_GE(r.ret, 0);
            EXPECT_LT(r.ret, size);
            EXPECT_TRUE(r.terminated);
            EXPECT_TRUE(r.guardIntact);
            Result list = names(size);
            EXPECT_GE(list.ret, 0);
            EXPECT_LT(list.ret, size);
            EXPECT_TRUE(list.terminated);
            EXPECT_TRUE(list.guardIntact);
        }
        // The random file may already have a section a with a key k, so this either changes an
        // entry or adds one; the value must read back in both cases.
        ASSERT_TRUE(write("a", "k", "v42"));
        EXPECT_EQ(value("a", "k"), "v42");
        // Uses letters that are not in the alphabet, so the later delete should remove the one
        // entry there is and the last read should fall back to the default.
        ASSERT_TRUE(write("Zz", "new", "n1"));
        EXPECT_EQ(value("zz", "NEW"), "n1");
        ASSERT_TRUE(write("Zz", "new", nullptr));
        EXPECT_EQ(value("zz", "new", "gone"), "gone");
    }
}

// ---- files created for writing -------------------------------------------------

// A file created for writing shares only reading: Windows refuses a second
// create of the same file while the first handle is open (a sharing
// violation) and leaves the file as it is. The simulation must refuse it too.
TEST(SimFiles, ASecondCreateOfAFileStillOpenIsRefusedAndTruncatesNothing) {
    std::string templ = (fs::temp_directory_path() / "corvane-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    const std::string path = templ + "/Corvane64.log";
    const std::string other = templ + "/other.log";
    // Opens the file separately, so it can look at it while a platform handle is still open. It
    // gives an empty string for a missing file as well as for an empty one.
    auto contents = [](const std::string& p) {
        std::FILE* f = std::fopen(p.c_str(), "rb");
        std::string out;
        if (!f) return out;
        char buffer[64];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
        std::fclose(f);
        return out;
    };

    plat::FileHandle first = plat::FileCreateAlways(path.c_str());
    ASSERT_NE(first, nullptr);
    // The length counts CR and LF but not the literal's NUL.
    plat::FileWrite(first, "first\r\n", 7);
    EXPECT_EQ(plat::FileCreateAlways(path.c_str()), nullptr) << "refused while the first handle is open";
    // Read before the handle is closed, so the bytes must already be visible to another reader by
    // now.
    EXPECT_EQ(contents(path), "first\r\n") << "the refused create truncated nothing";
    plat::FileHandle unrelated = plat::FileCreateAlways(other.c_str());
    EXPECT_NE(unrelated, nullptr) << "another file is not affected";
    // The refused create must not have closed or moved the first handle: this has to land right
    // after the first seven bytes.
    plat::FileWrite(first, "more\r\n", 6);
    EXPECT_EQ(contents(path), "first\r\nmore\r\n") << "the first handle still writes";

    plat::FileClose(first);
    plat::FileHandle again = plat::FileCreateAlways(path.c_str());
    ASSERT_NE(again, nullptr) << "once closed, the file can be created anew";
    // Creating the file again empties it. An empty string alone could also mean a missing file,
    // but the handle checked above rules out a failed create.
    EXPECT_EQ(contents(path), "");
    plat::FileClose(again);
    // The check on this handle was an EXPECT, which lets the test go on after a failure, so it may
    // be null here.
    if (unrelated) plat::FileClose(unrelated);
    fs::remove_all(templ);
}

// The lines as the calls understand them, numbered as an editor numbers
// them: CR LF, LF and a lone CR each end one line; blank lines count but are
// not listed; a value is what a read of the key returns, before its quotes.
TEST_F(SimIni, ProfileLinesNumberEachLineAsAnEditorDoes) {
    seed("top=1\r\n[A]\r\n\r\nk = v \nbare\r[ B ] junk\r\n;c=1\r\nk=\"q\"\r\n"s);
    std::vector<sim::ProfileLine> lines;
    ASSERT_TRUE(sim::ProfileLines(path_, &lines));
    struct Want {
        int line;
        bool header, named, hasValue;
        const char *section, *key, *value;
    };
    const Want want[] = {
        {1, false, false, true, "", "top", "1"},   {2, true, true, false, "A", "", ""},
        {4, false, true, true, "A", "k", "v"},     {5, false, true, false, "A", "bare", ""},
        {6, true, true, false, "B", "", ""},       {7, false, true, true, "B", ";c", "1"},
        {8, false, true, true, "B", "k", "\"q\""},
    };
    ASSERT_EQ(lines.size(), std::size(want));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].line, want[i].line) << i;
        EXPECT_EQ(lines[i].header, want[i].header) << i;
        EXPECT_EQ(lines[i].named, want[i].named) << i;
        EXPECT_EQ(lines[i].hasValue, want[i].hasValue) << i;
        EXPECT_EQ(lines[i].section, want[i].section) << i;
        EXPECT_EQ(lines[i].key, want[i].key) << i;
        EXPECT_EQ(lines[i].value, want[i].value) << i;
    }
    EXPECT_FALSE(sim::ProfileLines(dir_ + "/absent.ini", &lines));
}

}  // namespace
