// The macro index listing written beside the settings file at each start.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/settings.h"
#include "input/encoders.h"
#include "tables/switch_table.h"
#include "macros/macro_index.h"
#include "macros/macros.h"
#include "rig.h"

namespace {

// Checks the CSV listing of functions and their macros that the driver writes into its folder when
// it starts. A test first puts the input files it needs into that folder, then calls d.start(),
// then reads the CSV back through csvLines(), because the listing reflects the files present at
// the start. lineOf() picks a row by its leading fields, so whole rows can be compared as strings.
// The expected layout is a header, an empty line, the class 02 rows in SwitchTable order, another
// empty line, and the class 03 rows in EncoderTable order.
class MacroIndex : public ::testing::Test {
protected:
    std::string csvPath() const { return d.folder() + "/HalvexmacroIndex.csv"; }
    void write(const std::string& name, const std::string& text) const {
        // Binary mode keeps the CR LF pairs of the text exactly as the test spelled them.
        std::FILE* f = std::fopen((d.folder() + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // The file split at CR LF; a bare LF or CR anywhere fails the test.
    std::vector<std::string> csvLines() const {
        const std::string text = rig::ReadFile(csvPath());
        std::vector<std::string> out;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find("\r\n", at);
            // The loop has to stop here: npos + 2 wraps round to 1, and the scan would start over
            // near the beginning.
            if (end == std::string::npos) {
                ADD_FAILURE() << "a line without CR LF at the end";
                break;
            }
            std::string line = text.substr(at, end - at);
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
            out.push_back(line);
            at = end + 2;
        }
        return out;
    }
    std::string lineOf(const std::vector<std::string>& lines, const std::string& prefix) const {
        // rfind with position 0 matches at the start of the line or not at all. Prefixes that end
        // in a comma keep "02,5," from matching a row such as "02,50,". A missing row gives "",
        // which fails the comparison in the caller.
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) return l;
        return "";
    }
    rig::Driver d;
};

TEST_F(MacroIndex, WithoutAMacroFileEveryFunctionIsListedWithoutMacros) {
    d.start();
    const std::vector<std::string> lines = csvLines();
    ASSERT_EQ(lines.size(), 2u + corv::kSwitchTableRows + 1u + corv::kEncoderTableRows);
    EXPECT_EQ(lines[0], "Class,Type,Macro Basename,Supported?,In file \"Halvex.mcro\"?,Variations");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2 + corv::kSwitchTableRows], "");
    for (int i = 0; i < corv::kSwitchTableRows; ++i) {
        const corv::FunctionRow& row = corv::SwitchTable[i];
        const std::string expected = "02," + std::to_string(row.id) + "," + std::string(row.name).substr(0, 14) + "," +
                                     (row.kind != corv::FunctionKind::MacroOnly ? "Y" : "N") + ",N";
        EXPECT_EQ(lines[2 + i], expected);
    }
    for (int i = 0; i < corv::kEncoderTableRows; ++i) {
        const corv::FunctionRow& row = corv::EncoderTable[i];
        // The 3 counts the header and the two empty lines.
        const std::string& line = lines[3 + corv::kSwitchTableRows + i];
        EXPECT_EQ(line.rfind("03," + std::to_string(row.id) + ",", 0), 0u) << line;
        // With no macro file there is no variations column, so ",N" at the end is the in-file
        // column.
        EXPECT_EQ(line.substr(line.size() - 2), ",N") << line;
    }
    // The two rows of function 130, and names cut to fourteen characters.
    int rows130 = 0;
    for (const std::string& l : lines) rows130 += l.rfind("02,130,", 0) == 0;
    EXPECT_EQ(rows130, 2);
    EXPECT_EQ(lineOf(lines, "02,130,BusStabTrim"), "02,130,BusStabTrim,N,N");
    EXPECT_EQ(lineOf(lines, "02,130,EngineOverheat"), "02,130,EngineOverheat,N,N");
    EXPECT_EQ(lineOf(lines, "02,199,"), "02,199,EngineIgnition,N,N");
    EXPECT_EQ(lineOf(lines, "02,200,"), "02,200,EngineFireWarn,N,N");
}

TEST_F(MacroIndex, TheFilesMacrosAndTheirVariations) {
    // The plain entry "Battery" sets the in-file column to Y but adds no variation character, so
    // entries 1 to 3 list as "+-". Nav1 and Nav2> merge into "12>".
    write("Halvex.mcro",
          "[Macros]\r\n1=Battery=a\r\n2=Battery+=b\r\n3=Battery-=c\r\n4=Flaps/1=d\r\n5=Flaps/2=e\r\n"
          "6=Nav1=f\r\n7=Nav2>=g\r\n8=Hdg>=h\r\n9=Hdg/3=i\r\n10=EngineIgnition=j\r\n");
    d.start();
    const std::vector<std::string> lines = csvLines();
    EXPECT_EQ(lineOf(lines, "02,40,"), "02,40,Battery,Y,Y,+-");
    EXPECT_EQ(lineOf(lines, "02,11,"), "02,11,Flaps,Y,Y,/12");
    EXPECT_EQ(lineOf(lines, "02,5,"), "02,5,Nav,Y,Y,12>");
    EXPECT_EQ(lineOf(lines, "02,199,"), "02,199,EngineIgnition,N,Y");
    // Encoder lines leave out the positions, but not the comma they bring.
    EXPECT_EQ(lineOf({lines.begin() + 3 + corv::kSwitchTableRows, lines.end()}, "03,4,"), "03,4,Hdg,Y,Y,>");
    // Listing leaves no file in use: the refresh loads it anew.
    EXPECT_EQ(corv::MacroFileCheck(1), 1);
}

TEST_F(MacroIndex, AnAircraftsOwnMacroFileIsTheOneListed) {
    write("Corvane" + std::string(corv::variant::kIs32 ? "" : "64") + ".ini",
          "[Config]\r\nMacroFilename=B737\r\n");
    write("B737.mcro", "[Macros]\r\n1=Battery=a\r\n");
    d.start();
    const std::vector<std::string> lines = csvLines();
    // Stops the test before lines[0] would index an empty vector.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Class,Type,Macro Basename,Supported?,In file \"B737.mcro\"?,Variations");
    EXPECT_EQ(lineOf(lines, "02,40,"), "02,40,Battery,Y,Y");
}

TEST_F(MacroIndex, EachStartWritesItAnew) {
    // The old content is made long so that overwriting without truncation would leave a run of x
    // behind the new listing.
    write("HalvexmacroIndex.csv", std::string(100000, 'x'));
    d.start();
    const std::string text = rig::ReadFile(csvPath());
    EXPECT_EQ(text.find('x' + std::string(20, 'x')), std::string::npos);
    EXPECT_EQ(text.rfind("Class,", 0), 0u);
}

}  // namespace
