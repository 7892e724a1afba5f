// The timeline page's record: changes, not frames; a display sent again
// after its group went dark; and whatever a log line holds kept inside the
// page's data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logread.h"
#include "panel.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_tethra.h"
#include "timeline.h"

namespace {

using B = std::vector<uint8_t>;

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// An output report as the device takes it: 21 bytes.
B Report(B bytes) {
    bytes.resize(21, 0);
    return bytes;
}

TEST(Timeline, OnlyChangesAreRecordedAndADisplayLitAgainAfterItsGroupWentDark) {
    runner::Timeline t;
    t.Device(0, "panel", 0x0689, 0xB200, {});
    t.Plugged(0, 0, true);
    // A lamp told the same value every frame for ten seconds, and changed twice.
    for (uint32_t ms = 0; ms < 10000; ms += 16) t.Output(0, ms, Report({3, 7, 0, 1, 0, ms >= 4000 && ms < 6000 ? uint8_t{1} : uint8_t{0}}));
    const int group = runner::DisplayGroup(1);
    ASSERT_GE(group, 0);
    t.Output(0, 100, Report({3, 12, 0, 1, 0, 0x00, 0xFF, 0xFF, 0xF1, 0x22, 0x50}));
    t.Output(0, 200, Report({3, 12, 0, 1, 0, 0x00, 0xFF, 0xFF, 0xF1, 0x22, 0x50}));  // the same: not recorded
    t.Output(0, 300, Report({3, 0xFF, 7, static_cast<uint8_t>(group)}));              // its group goes dark
    t.Output(0, 400, Report({3, 12, 0, 1, 0, 0x00, 0xFF, 0xFF, 0xF1, 0x22, 0x50}));  // the same again lights it
    t.Output(0, 500, Report({3, 0xFF, 16}));                                          // a keep-alive: nothing to show
    // A replug is fresh hardware: the first value after it is a change.
    t.Plugged(0, 11000, false);
    t.Plugged(0, 12000, true);
    t.Output(0, 12100, Report({3, 7, 0, 1, 0, 0}));

    const std::string page = t.Html("test", 13000, {}, {}, 0, runner::DriverLog{});
    EXPECT_EQ(Count(page, ",\"o\",\"7:1:0\","), 4u) << "off at 0, on at 4000, off at 6000, off after the replug";
    EXPECT_NE(page.find("[4000,\"o\",\"7:1:0\",1]"), std::string::npos);
    EXPECT_EQ(Count(page, ",\"d\",\"12:1:0\","), 2u) << "at 100, and at 400 after the blanking";
    EXPECT_NE(page.find("[300,\"b\"," + std::to_string(group) + "]"), std::string::npos);
    EXPECT_EQ(Count(page, "\"p\","), 3u);
}

TEST(Timeline, ALogLineCannotEndThePagesScript) {
    const runner::DriverLog log = runner::ReadDriverLog(
        "        5: Macros not found: \"</script><script>alert(1)</script>\"\r\n        6: caf\xe9 \x01\r\n", true);
    ASSERT_EQ(log.text.size(), 2u);
    runner::Timeline t;
    const std::string page = t.Html("a \"title\" </script>", 10, {}, {}, 0, log);
    EXPECT_EQ(Count(page, "</script>"), 2u) << "the data's and the program's own, nothing from the log or title";
    EXPECT_EQ(page.find("alert(1)</"), std::string::npos);
    EXPECT_NE(page.find("\\u003c/script\\u003e\\u003cscript\\u003ealert(1)"), std::string::npos);
    EXPECT_NE(page.find("caf\\u00e9 \\u0001"), std::string::npos);
}

}  // namespace
