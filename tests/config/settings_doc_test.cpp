// The user guide's settings reference against the driver's own key tables:
// every key the driver reads or writes is listed with its default, its
// write-back rule and (for the axes) its allowed routings, and the guide lists
// no key the driver does not know.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings_keys.h"
#include "axes/axes.h"
#include "rig.h"

namespace {

// One row of a key table in docs/settings.md: a table whose header starts
// "| Key |", rows "| `Key` | cell | cell ...". Other tables are examples.
struct DocRow {
    std::string section;  // from the last heading naming a [Section]
    std::string key;
    std::vector<std::string> cells;  // after the key, trimmed
    std::string text;
    int line;
};

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string cell;
    std::getline(in, cell, '|');  // before the first bar
    while (std::getline(in, cell, '|')) out.push_back(Trim(cell));
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

struct SettingsDoc {
    std::string text;
    std::vector<DocRow> rows;
    std::string firstIniBlock;
};

SettingsDoc ParseDoc(const std::string& text) {
    SettingsDoc doc;
    doc.text = text;
    std::stringstream in(text);
    std::string line, section;
    bool inIni = false, iniDone = false, inKeyTable = false;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("```", 0) == 0) {
            if (inIni) iniDone = true;
            inIni = !iniDone && line == "```ini";
            continue;
        }
        if (inIni) {
            doc.firstIniBlock += line + "\r\n";
            continue;
        }
        if (line.rfind("#", 0) == 0) {
            size_t open = line.find('['), close = line.find(']', open);
            if (open != std::string::npos && close != std::string::npos) section = line.substr(open + 1, close - open - 1);
            continue;
        }
        if (line.rfind("|", 0) != 0) {
            inKeyTable = false;
            continue;
        }
        if (line.rfind("| Key |", 0) == 0) inKeyTable = true;
        if (!inKeyTable || line.rfind("| `", 0) != 0) continue;
        std::vector<std::string> cells = Cells(line);
        if (cells.size() < 2) continue;
        std::string key = cells[0];
        if (key.size() < 3 || key.front() != '`' || key.back() != '`') continue;
        DocRow row{section, key.substr(1, key.size() - 2), {cells.begin() + 1, cells.end()}, line, number};
        doc.rows.push_back(row);
    }
    return doc;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const char* WriteBackText(corv::WriteBack w) {
    switch (w) {
        case corv::WriteBack::Never: return "never";
        case corv::WriteBack::WhenMissing: return "when missing";
        case corv::WriteBack::Always: return "always";
        case corv::WriteBack::OnStore: return "on change";
    }
    return "?";
}

std::string Quoted(const char* text) { return std::string("`") + text + "`"; }

std::string AllowedText(uint8_t allowed) {
    std::string out;
    for (uint8_t routing : {corv::kRouteDirect, corv::kRouteTethra, corv::kRouteControl}) {
        if (!(allowed & routing)) continue;
        if (!out.empty()) out += ", ";
        out += corv::AxisRoutingName(routing);
    }
    return out.empty() ? "none" : out;
}

// The rows of one section and key; more than one is an error of its own.
std::vector<const DocRow*> Find(const SettingsDoc& doc, const std::string& section, const std::string& key) {
    std::vector<const DocRow*> out;
    for (const DocRow& r : doc.rows)
        if (r.section == section && r.key == key) out.push_back(&r);
    return out;
}

bool DriverKnows(const std::string& section, const std::string& key) {
    for (const corv::SettingKey& k : corv::kSettingKeys)
        if (section == k.section && key == k.key) return true;
    if (section != corv::kAircraftSection) return false;
    for (const corv::AxisRow& row : corv::AxisTable)
        if (key == row.name) return true;
    return false;
}

// Key tables: key, default, values, written back, what it changes.
constexpr size_t kDefaultCell = 0;
constexpr size_t kWriteBackCell = 2;
// Axis table: key, default, allowed, notes.
constexpr size_t kAllowedCell = 1;

class SettingsDocTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { doc_ = new SettingsDoc(ParseDoc(ReadText(std::string(CORVANE_DOCS_DIR) + "/settings.md"))); }
    static void TearDownTestSuite() {
        delete doc_;
        doc_ = nullptr;
    }
    static SettingsDoc* doc_;
};

SettingsDoc* SettingsDocTest::doc_ = nullptr;

TEST_F(SettingsDocTest, EveryKeyOfTheKeyTableIsListedWithItsDefaultAndWriteBack) {
    ASSERT_FALSE(doc_->rows.empty()) << "no key rows found in " << CORVANE_DOCS_DIR << "/settings.md";
    for (const corv::SettingKey& k : corv::kSettingKeys) {
        SCOPED_TRACE(std::string("[") + k.section + "] " + k.key);
        std::vector<const DocRow*> found = Find(*doc_, k.section, k.key);
        ASSERT_EQ(found.size(), 1u) << "the guide must list the key once, in a table under its section's heading";
        const DocRow& row = *found[0];
        ASSERT_GT(row.cells.size(), kWriteBackCell) << "line " << row.line;
        EXPECT_EQ(row.cells[kDefaultCell], k.fallback ? Quoted(k.fallback) : std::string("none")) << "line " << row.line;
        EXPECT_EQ(row.cells[kWriteBackCell], WriteBackText(k.write)) << "line " << row.line;
        const bool only64 = k.variant == corv::InVariant::Only64;
        EXPECT_EQ(row.text.find("Corvane64.dll only") != std::string::npos, only64) << "line " << row.line;
    }
}

TEST_F(SettingsDocTest, EveryAxisRoutingKeyIsListedWithItsDefaultAndAllowedRoutings) {
    for (const corv::AxisRow& axis : corv::AxisTable) {
        SCOPED_TRACE(axis.name);
        std::vector<const DocRow*> found = Find(*doc_, corv::kAircraftSection, axis.name);
        ASSERT_EQ(found.size(), 1u) << "the guide must list the axis key once, under the [Config] heading";
        const DocRow& row = *found[0];
        ASSERT_GT(row.cells.size(), kAllowedCell) << "line " << row.line;
        EXPECT_EQ(row.cells[kDefaultCell], Quoted(corv::AxisRoutingName(axis.defaultRouting))) << "line " << row.line;
        EXPECT_EQ(row.cells[kAllowedCell], AllowedText(axis.allowed)) << "line " << row.line;
    }
}

TEST_F(SettingsDocTest, TheGuideListsNoKeyTheDriverDoesNotKnow) {
    for (const DocRow& row : doc_->rows)
        EXPECT_TRUE(DriverKnows(row.section, row.key))
            << "line " << row.line << ": [" << row.section << "] " << row.key << " is no key of the driver";
}

// "When changes take effect" names exactly the keys an aircraft change does
// not apply both ways: Console only at start, the one-way switches.
TEST_F(SettingsDocTest, TheKeysThatWaitForARestartAreTheOnesTheGuideNames) {
    const size_t at = doc_->text.find("## When changes take effect");
    ASSERT_NE(at, std::string::npos);
    const std::string part = doc_->text.substr(at, doc_->text.find("\n## ", at + 1) - at);
    const size_t startOnly = part.find("only\n  at start"), oneWay = part.find("can be\n  switched on by a reload");
    ASSERT_NE(startOnly, std::string::npos);
    ASSERT_NE(oneWay, std::string::npos);
    for (const corv::SettingKey& k : corv::kSettingKeys) {
        SCOPED_TRACE(k.key);
        const std::string name = std::string("`") + k.key + "`";
        const size_t named = part.find(name);
        const bool inStartOnly = named != std::string::npos && named < startOnly;
        const bool inOneWay = named != std::string::npos && named > startOnly && named < oneWay;
        EXPECT_EQ(inStartOnly, k.applies == corv::Applies::AtStart);
        EXPECT_EQ(inOneWay, k.applies == corv::Applies::OneWay);
    }
}

// The guide shows the file a first start writes; it is the one the settings
// tests hold the driver to.
TEST_F(SettingsDocTest, TheExampleFileIsTheOneAFirstStartWrites) {
    const std::string written = rig::ReadFile(std::string(CORVANE_TEST_DATA) + "/config/default64.ini");
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(doc_->firstIniBlock, written);

    // "Corvane.ini is the same without the LogLoopActions line."
    std::string without = doc_->firstIniBlock;
    const std::string line = "LogLoopActions=No\r\n";
    ASSERT_NE(without.find(line), std::string::npos);
    without.erase(without.find(line), line.size());
    EXPECT_EQ(without, rig::ReadFile(std::string(CORVANE_TEST_DATA) + "/config/default32.ini"));
}

// The parser itself: a table row counts under the last heading that names a
// section, and a changed default or a dropped key is seen.
TEST(SettingsDocParser, ReadsRowsUnderTheirSectionHeading) {
    const SettingsDoc doc = ParseDoc(
        "# Intro\n| Key | x |\n| `Stray` | x |\n## [Options]\n| Key | Default |\n|---|---|\n"
        "| `MainDU` | `0` | n | never | x |\n### More, no section\n| Key |\n| `NoSounds` | `No` | n | never | x |\n"
        "\n| `NotAKeyTable` | x |\n| Title | Chosen |\n| `Piper Cub` | `[Config]` |\n"
        "## [Debug]\n| Key |\n| `Console` | `Yes` | n | when missing | x |\n");
    ASSERT_EQ(doc.rows.size(), 4u);
    EXPECT_EQ(doc.rows[0].section, "");
    EXPECT_EQ(doc.rows[1].section, "Options");
    EXPECT_EQ(doc.rows[1].cells[kDefaultCell], "`0`");
    EXPECT_EQ(doc.rows[2].section, "Options");
    EXPECT_EQ(doc.rows[3].section, "Debug");
    EXPECT_NE(doc.rows[3].cells[kDefaultCell], Quoted(corv::kSettingKeys[corv::kKeyConsole].fallback));
    EXPECT_TRUE(Find(doc, "Debug", "LogComms").empty());
    EXPECT_FALSE(DriverKnows(doc.rows[0].section, doc.rows[0].key));
}

}  // namespace
