// Analog axes: normalisation, the change filter, routing per axis, the trim
// wheel, cowl flaps, toe brakes and the routing keys of the settings file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "hid/device.h"
#include "hid/protocol.h"
#include "base/tethra.h"
#include "base/watch_table.h"
#include "input/actions.h"
#include "axes/axes.h"
#include "log/log.h"
#include "platform/platform.h"
#include "ready_panel.h"
#include "rig.h"

namespace {

using corv::g_axes;
using corv::g_settings;
using sim::TethraCall;

constexpr uint8_t kSigned = 0x80, kCalibrated = 0x40;

enum Fn : uint16_t {
    ElevatorTrim = 1, AileronTrim = 2, RudderTrim = 3, ApPitchTrim = 4, CowlFlaps = 6, Flaps = 7,
    ThrottleQuad = 9, Rudder = 11, ToeBrakes = 12, Throttles = 13, Mixture = 16, Ailerons = 17,
    Elevator = 18, Tiller = 19,
};

struct Analog {
    uint16_t function;
    uint16_t raw;
    uint8_t unit = 0;
    uint8_t format = 16;  // a 16-bit raw value, not calibrated
    int16_t cal[4] = {};
};

class Axes : public ::testing::Test {
protected:
    void SetUp() override {
        d.installTethra();
        corv::BindTethra();
        corv::OpenLog();
        g_settings = corv::DefaultSettings();
        g_settings.LogFlags = corv::kLogDevices;
        device = std::make_unique<corv::HidDevice>();
        device->deviceNumber = 3;
    }

    // The message as the device sends it; returns the journal it caused.
    std::vector<TethraCall> send(const Analog& a) {
        uint8_t m[41] = {2, corv::kClassAnalog, a.unit, static_cast<uint8_t>(a.function),
                         static_cast<uint8_t>(a.function >> 8), static_cast<uint8_t>(a.raw),
                         static_cast<uint8_t>(a.raw >> 8)};
        m[10] = a.format;
        for (int i = 0; i < 4; ++i) {
            m[11 + 2 * i] = static_cast<uint8_t>(a.cal[i]);
            m[12 + 2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(a.cal[i]) >> 8);
        }
        sim::ClearTethraJournal();
        corv::HandleAnalogMessage(m, device.get());
        std::vector<TethraCall> out;
        for (auto& c : sim::TethraJournal())
            if (c.kind == TethraCall::Write || c.kind == TethraCall::Send) out.push_back(c);
        return out;
    }
    // Sends, first moving the function's filter memory away from raw so that
    // the message is never dropped as unchanged.
    std::vector<TethraCall> fresh(Analog a) {
        g_axes.lastRaw[a.function][a.unit] = static_cast<uint16_t>(a.raw ^ 0x8000);
        return send(a);
    }
    // The value the message was normalised to, as its log line states it.
    int normalised(const Analog& a) {
        fresh(a);
        const std::string line = d.logLines().back();
        const size_t close = line.rfind(" normalised)");
        const size_t open = line.rfind('(', close);
        EXPECT_NE(close, std::string::npos) << line;
        return std::stoi(line.substr(open + 1, close - open - 1));
    }
    void route(uint16_t function, uint8_t routing) { g_axes.routing[function - 1] = routing; }

    static int16_t I16(const TethraCall& c) {
        int16_t v;
        std::memcpy(&v, c.bytes.data(), 2);
        return v;
    }
    static double Double(const TethraCall& c) {
        double v;
        std::memcpy(&v, c.bytes.data(), 8);
        return v;
    }
    // One 2-byte write: its offset and signed value.
    static std::pair<uint32_t, int> W16(const TethraCall& c) { return {c.offset, I16(c)}; }

    rig::Driver d;
    std::unique_ptr<corv::HidDevice> device;
};

TEST_F(Axes, UncalibratedValuesScaleByTheirWidthAndCentre) {
    struct Case {
        uint16_t raw;
        uint8_t format;
        int v;
    } cases[] = {
        {0, 8, -16384},        {128, 8, 0},            {255, 8, 16256},     // 8 bits
        {65535, 16, 16383},    {32768, 16, 0},         {2, 16, -16383},     // 16 bits
        {1023, 10, 16352},     {512, 10, 0},                                // 10 bits
        {65535, 0, -16384},                                                 // width 0 is 32 bits
        {32767, 15, 16383},    {40000, 15, 16384},                          // out of range is pulled to the end
        {0x2000, 16 | kSigned, 4096},                                       // signed: already centred
        {0xFFFF, 16 | kSigned, 0},  {0xFFFE, 16 | kSigned, -1},             // -1 and -2 are just left of centre
        {0x8000, 16 | kSigned, -16384}, {0x80, 8 | kSigned, 16384},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalised({Rudder, c.raw, 0, c.format}), c.v) << "raw " << c.raw << " format " << int(c.format);
}

TEST_F(Axes, CalibratedModes) {
    const uint8_t C = kCalibrated;
    struct Case {
        uint8_t format;
        int16_t cal[4];
        uint16_t raw;
        int v;
    } cases[] = {
        // mode 4: dead zone 450..550 in 0..1000
        {C | 4, {0, 1000, 450, 550}, 450, 0},      {C | 4, {0, 1000, 450, 550}, 550, 0},
        {C | 4, {0, 1000, 450, 550}, 500, 0},      {C | 4, {0, 1000, 450, 550}, 0, -16384},
        {C | 4, {0, 1000, 450, 550}, 1000, 16384}, {C | 4, {0, 1000, 450, 550}, 1200, 16384},
        {C | 4, {0, 1000, 450, 550}, 225, -8192},  {C | 4, {0, 1000, 450, 550}, 775, 8192},
        {C | 5, {100, 900, 500, 500}, 50, -16384},
        // mode 3: the centre is one point
        {C | 3, {0, 1000, 400, 0}, 200, -8192},    {C | 3, {0, 1000, 400, 0}, 700, 8192},
        // mode 2: a straight line from c1 to c2
        {C | 2, {100, 300, 0, 0}, 200, 0},         {C | 2, {100, 300, 0, 0}, 50, -16384},
        {C | 2, {100, 300, 0, 0}, 400, 16384},
        // mode 1: an offset
        {C | 1, {100, 0, 0, 0}, 16284, 0},        {C | kSigned | 1, {100, 0, 0, 0}, 0xFF9C /* -100 */, 0},
        // mode 6: mode 3 when c3 lies inside c1..c2, otherwise mode 2
        {C | 6, {0, 1000, 400, 0}, 200, -8192},    {C | 6, {0, 1000, 1000, 0}, 250, -8192},
        // signed calibration values
        {C | kSigned | 4, {-1000, 1000, -10, 10}, 0xFE0C /* -500 */, -8110},
        // an unknown mode: raw, centred
        {C | 9, {0, 0, 0, 0}, 16384, 0},
        // calibration values out of order would divide by zero: taken like an unknown mode
        {C | 4, {500, 100, 500, 500}, 300, -16084}, {C | 3, {0, 1000, 1200, 0}, 16500, 116},
        {C | 5, {0, 1000, 600, 400}, 16384, 0},     {C | 2, {300, 100, 0, 0}, 200, -16284},
    };
    for (const Case& c : cases) {
        Analog a{Rudder, c.raw, 0, c.format};
        std::memcpy(a.cal, c.cal, sizeof a.cal);
        EXPECT_EQ(normalised(a), c.v) << "mode " << (c.format & 0x1F) << " raw " << c.raw << " cal " << c.cal[0] << ","
                                      << c.cal[1] << "," << c.cal[2] << "," << c.cal[3];
    }
}

TEST_F(Axes, TheChangeFilterDropsSmallMovesPerFunctionAndUnit) {
    route(Rudder, corv::kRouteDirect);
    // The memory starts at 0: a first value of 0 or 1 is not news.
    EXPECT_TRUE(send({Rudder, 0}).empty());
    EXPECT_TRUE(send({Rudder, 1}).empty());
    EXPECT_EQ(send({Rudder, 2}).size(), 1u);
    EXPECT_TRUE(send({Rudder, 3}).empty());
    EXPECT_TRUE(send({Rudder, 1}).empty());
    EXPECT_EQ(send({Rudder, 0}).size(), 1u);
    // A dropped message writes no log line either.
    const size_t lines = d.logLines().size();
    send({Rudder, 1});
    EXPECT_EQ(d.logLines().size(), lines);

    // Two levers of one function keep their own memory: both throttles
    // pulled to the stop reach both engines.
    EXPECT_EQ(send({ThrottleQuad, 40000, 0}).size(), 1u);
    EXPECT_EQ(send({ThrottleQuad, 40000, 1}).size(), 1u);
    EXPECT_EQ(send({ThrottleQuad, 40001, 1}).size(), 0u);
    // Both toe brakes released together release both sides.
    route(ToeBrakes, corv::kRouteDirect);
    send({ToeBrakes, 60000, 0});
    send({ToeBrakes, 60000, 1});
    auto left = send({ToeBrakes, 100, 0});
    auto right = send({ToeBrakes, 100, 1});
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(right.size(), 1u);
    EXPECT_EQ(W16(right[0]).first, 0x0BC6u);
}

TEST_F(Axes, RoutingOfEachAxis) {
    // v = 8192 (raw 49152), t = 96.
    const uint16_t raw = 49152;
    struct Case {
        uint16_t function;
        uint8_t routing;
        uint8_t unit;
        TethraCall::Kind kind;
        uint32_t where;  // offset or control
        int value;
    } cases[] = {
        {Rudder,    corv::kRouteTethra,  0, TethraCall::Write, 0x3BAC, 96},     // t of the un-negated value
        {Rudder,    corv::kRouteDirect,  0, TethraCall::Write, 0x0BBA, -8192},
        {Rudder,    corv::kRouteControl, 0, TethraCall::Send,  65764,  -8192},
        {Ailerons,  corv::kRouteControl, 0, TethraCall::Send,  65763,  -8192},  // the default
        {Ailerons,  corv::kRouteDirect,  0, TethraCall::Write, 0x0BB6, -8192},
        {Ailerons,  corv::kRouteTethra,  0, TethraCall::Write, 0x3BA8, 96},
        {Elevator,  corv::kRouteControl, 0, TethraCall::Send,  65762,  -8192},
        {Elevator,  corv::kRouteDirect,  0, TethraCall::Write, 0x0BB2, -8192},
        {Elevator,  corv::kRouteTethra,  0, TethraCall::Write, 0x3BAA, 96},
        {Throttles, corv::kRouteTethra,  1, TethraCall::Write, 0x3BBA, 96},
        {Mixture,   corv::kRouteTethra,  0, TethraCall::Write, 0x3BAE, 96},
        {Tiller,    corv::kRouteTethra,  0, TethraCall::Write, 0x3BC4, 96},
        {Tiller,    corv::kRouteDirect,  0, TethraCall::Write, 0x3BC4, 96},     // Tethra whatever the routing
        {Flaps,     corv::kRouteTethra,  0, TethraCall::Write, 0x0BDC, 12288},  // the default acts as Direct
        {Flaps,     corv::kRouteControl, 0, TethraCall::Send,  65698,  12288},
        {ToeBrakes, corv::kRouteDirect,  1, TethraCall::Write, 0x0BC6, 12288},
        {ToeBrakes, corv::kRouteTethra,  2, TethraCall::Write, 0x3BB4, 96},
        {ToeBrakes, corv::kRouteControl, 3, TethraCall::Send,  66388,  12288},
        {AileronTrim, corv::kRouteTethra, 0, TethraCall::Write, 0x3BC0, 96},
        {RudderTrim,  corv::kRouteTethra, 0, TethraCall::Write, 0x3BC2, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "function " << c.function << " routing " << int(c.routing) << " unit "
                                        << int(c.unit));
        corv::ResetAxes();
        route(c.function, c.routing);
        auto calls = fresh({c.function, raw, c.unit});
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, c.kind);
        EXPECT_EQ(calls[0].offset, c.where);
        if (c.kind == TethraCall::Send) {
            EXPECT_EQ(static_cast<int32_t>(calls[0].count), c.value);
            EXPECT_EQ(calls[0].flag, 1u);
        } else if (calls[0].bytes.size() == 4) {
            int32_t v;
            std::memcpy(&v, calls[0].bytes.data(), 4);
            EXPECT_EQ(v, c.value);
        } else {
            ASSERT_EQ(calls[0].bytes.size(), 2u);
            EXPECT_EQ(I16(calls[0]), c.value);
        }
    }
}

// Under Tethra an axis writes only the offset of its own unit: co-pilot
// pedals or a second yoke reporting unit 1 have no offset there and steer
// nothing, as a seventh throttle lever or a second tiller do.
TEST_F(Axes, UnderTethraAUnitWithoutAnOffsetOfItsOwnWritesNothing) {
    const uint16_t functions[] = {ElevatorTrim, AileronTrim, RudderTrim, Rudder, Ailerons, Elevator, Tiller};
    for (uint16_t function : functions) {
        SCOPED_TRACE(testing::Message() << "function " << function);
        corv::ResetAxes();
        route(function, corv::kRouteTethra);
        for (uint8_t unit : {1, 2, 5}) EXPECT_TRUE(fresh({function, 49152, unit}).empty()) << "unit " << int(unit);
        EXPECT_EQ(fresh({function, 49152, 0}).size(), 1u);  // unit 0 still has its offset
    }
}

TEST_F(Axes, NothingIsLoggedAsAnIpcWriteAndTheReceivedLineNamesTheAxis) {
    g_settings.LogFlags = corv::kLogDevices | corv::kLogIPCwrites;
    route(Rudder, corv::kRouteDirect);
    fresh({Rudder, 49152, 0});
    const auto lines = d.logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("Device #3 received: Rudder[0] = 49152 (8192 normalised)"), std::string::npos)
        << lines.back();
    for (const auto& l : lines) EXPECT_EQ(l.find("IPCwrite"), std::string::npos) << l;
}

TEST_F(Axes, NegatedAndHalvedValuesStopAt16383) {
    route(Rudder, corv::kRouteDirect);
    EXPECT_EQ(W16(fresh({Rudder, 0})[0]).second, 16383);
    route(ToeBrakes, corv::kRouteDirect);
    EXPECT_EQ(W16(fresh({ToeBrakes, 32768, 0, 15})[0]).second, 16383);
    EXPECT_EQ(fresh({Flaps, 32768, 0, 15})[0].bytes, (std::vector<uint8_t>{0xFF, 0x3F, 0, 0}));
}

TEST_F(Axes, ThrottleQuadrantLeversReachTheirEnginesReversed) {
    const uint32_t offsets[] = {0x3BB2, 0x3BBA, 0x3BB0, 0x3BB8, 0x3BAE, 0x3BB6};
    for (uint8_t unit = 0; unit < 6; ++unit) {
        SCOPED_TRACE(int(unit));
        auto forward = fresh({ThrottleQuad, 65535, unit});
        ASSERT_EQ(forward.size(), 1u);
        EXPECT_EQ(W16(forward[0]), std::make_pair(offsets[unit], 0));
        auto back = fresh({ThrottleQuad, 0, unit});
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(W16(back[0]), std::make_pair(offsets[unit], 127));
    }
    // A seventh lever has nowhere to go; the routing keys cannot change that.
    route(ThrottleQuad, corv::kRouteDirect);
    EXPECT_TRUE(fresh({ThrottleQuad, 0, 6}).empty());
    // Throttles have two levers.
    EXPECT_TRUE(fresh({Throttles, 0, 2}).empty());
}

TEST_F(Axes, UnhandledAxesAreLoggedWithTheirRawBytes) {
    struct Case {
        uint16_t function;
        const char* text;
    } cases[] = {{ApPitchTrim, "Unhandled analog 4 (ApPitchTrim)"}, {21, "Unhandled analog 21 (?)"},
                 {300, "Unhandled analog 300 (?)"}};
    for (const Case& c : cases) {
        const size_t before = d.logLines().size();
        if (c.function < corv::kAxisFilterFunctions)
            EXPECT_TRUE(fresh({c.function, 5000}).empty());
        else
            EXPECT_TRUE(send({c.function, 5000}).empty());
        const auto lines = d.logLines();
        ASSERT_GT(lines.size(), before + 1) << c.text;  // the raw bytes, then the line
        EXPECT_NE(lines.back().find(std::string("Device #3 received: ") + c.text + "[0] = 5000 (-13884 normalised)"),
                  std::string::npos)
            << lines.back();
    }
    // Off through the settings: unhandled too.
    route(Rudder, corv::kRouteOff);
    EXPECT_TRUE(fresh({Rudder, 5000}).empty());
    EXPECT_NE(d.logLines().back().find("Unhandled analog 11 (Rudder)"), std::string::npos);
    // With the data logged already, no second dump.
    g_settings.LogFlags = corv::kLogDevices | corv::kLogComms;
    const size_t before = d.logLines().size();
    fresh({Rudder, 6000});
    EXPECT_EQ(d.logLines().size(), before + 1);
    // With logging off, nothing at all.
    g_settings.LogFlags = 0;
    fresh({Rudder, 7000});
    EXPECT_EQ(d.logLines().size(), before + 1);
}

class TrimWheel : public Axes {
protected:
    // The watched values of 0x07BC, 0x07D0 and 0x07FC.
    void autopilot(uint32_t master, uint32_t altitudeHold, uint32_t approach) {
        corv::SetWatchValue(23, master);
        corv::SetWatchValue(17, altitudeHold);
        corv::SetWatchValue(51, approach);
    }
};

TEST_F(TrimWheel, SignedRawValuesSpreadOverTheTrimLimits) {
    struct Case {
        int16_t low, high;
        uint16_t raw;
        int v;
        int t;
    } cases[] = {
        {0, 256, 0, -16384, 0},   {0, 256, 128, 0, 64},        {0, 256, 256, 16383, 127},
        {0, 256, 64, -8192, 32},
        {0, 256, 400, 16383, 127},                                  // past the top limit: held at the end
        {0, 256, 0xFFF6 /* -10 */, -16384, 0},                      // below the bottom limit
        {-100, 100, 0, -84, 63} /* the whole factor 163 */, {-100, 100, 0xFF9C /* -100 */, -16384, 0},
        {-20000, 20000, 0, 0, 64}, {-20000, 20000, 10000, 8192, 96},   // wider than 32768: not pinned
        {0, 0, 128, 128, 64},                                       // no range: left as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.low << ".." << c.high << " raw " << c.raw);
        g_settings.trimLimits = corv::TrimLimits{c.low, c.high};
        route(ElevatorTrim, corv::kRouteDirect);
        auto direct = fresh({ElevatorTrim, c.raw, 0, kSigned});
        ASSERT_EQ(direct.size(), 1u);
        EXPECT_EQ(W16(direct[0]), std::make_pair(0x0BC0u, c.v));
        EXPECT_EQ(corv::TrimAxisValue, c.v);
        EXPECT_TRUE(corv::TrimAxisPresent);
        route(ElevatorTrim, corv::kRouteTethra);
        auto tethra = fresh({ElevatorTrim, c.raw, 0, kSigned});
        ASSERT_EQ(tethra.size(), 1u);
        EXPECT_EQ(W16(tethra[0]), std::make_pair(0x3BBEu, c.t));
        route(ElevatorTrim, corv::kRouteControl);
        auto control = fresh({ElevatorTrim, c.raw, 0, kSigned});
        ASSERT_EQ(control.size(), 1u);
        EXPECT_EQ(control[0].offset, 65766u);
        EXPECT_EQ(static_cast<int32_t>(control[0].count), c.v);
    }
}

TEST_F(TrimWheel, ACalibratedTrimIsNotRescaled) {
    Analog a{ElevatorTrim, 225, 0, kCalibrated | 4, {0, 1000, 450, 550}};
    auto calls = fresh(a);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(W16(calls[0]), std::make_pair(0x0BC0u, -8192));
}

TEST_F(TrimWheel, TheAutopilotHoldingPitchKeepsTheWheelOffTheTrim) {
    struct Case {
        uint32_t master, altitudeHold, approach;
        bool written;
    } cases[] = {{1, 1, 0, false}, {1, 0, 1, false}, {1, 0, 0, true}, {0, 1, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.master << c.altitudeHold << c.approach);
        autopilot(c.master, c.altitudeHold, c.approach);
        corv::TrimAxisValue = corv::kNoTrimAxisValue;
        EXPECT_EQ(fresh({ElevatorTrim, 64, 0, kSigned}).size(), c.written ? 1u : 0u);
        // Stored for the trim motor either way.
        EXPECT_EQ(corv::TrimAxisValue, -8192);
    }
}

TEST_F(Axes, CowlFlapsUnitZeroDrivesAllEnginesUntilAnotherUnitSpeaks) {
    auto doubles = [](const std::vector<TethraCall>& calls) {
        std::vector<std::pair<uint32_t, double>> out;
        for (auto& c : calls) out.push_back({c.offset, Double(c)});
        return out;
    };
    using Writes = std::vector<std::pair<uint32_t, double>>;
    EXPECT_EQ(doubles(fresh({CowlFlaps, 65535, 0})),
              (Writes{{0x37F0, 32767 / 32768.0}, {0x3730, 32767 / 32768.0}, {0x3670, 32767 / 32768.0},
                      {0x35B0, 32767 / 32768.0}}));
    EXPECT_EQ(doubles(fresh({CowlFlaps, 32768, 0})).size(), 4u);
    EXPECT_EQ(doubles(fresh({CowlFlaps, 0, 2})), (Writes{{0x3670, 0.0}}));
    EXPECT_EQ(doubles(fresh({CowlFlaps, 32768, 0})), (Writes{{0x37F0, 0.5}}));
    // A fifth unit has no engine, but it still ends the gang.
    corv::ResetAxes();
    EXPECT_TRUE(fresh({CowlFlaps, 0, 4}).empty());
    EXPECT_EQ(fresh({CowlFlaps, 0, 0}).size(), 1u);
}

TEST_F(Axes, FlapsWithDetentsOnTheFlapsLeverDevice) {
    device->typeNumber = 5;
    route(Flaps, corv::kRouteDirect);
    struct Case {
        uint16_t raw;  // signed, 15 bits, uncalibrated: v = raw
        int32_t value;
    } cases[] = {{0xFF00, 0}, {169, 0}, {170, 5461}, {511, 5461}, {512, 10922}, {851, 10922}, {852, 16383}, {9000, 16383}};
    for (const Case& c : cases) {
        auto calls = fresh({Flaps, c.raw, 0, 15 | kSigned});
        ASSERT_EQ(calls.size(), 1u);
        int32_t v;
        std::memcpy(&v, calls[0].bytes.data(), 4);
        EXPECT_EQ(v, c.value) << c.raw;
    }
}

TEST_F(Axes, ToeBrakesBelongToThePedalsThatPressHarder) {
    device.reset();  // messages of no device: pedals that cannot be pulled out
    route(ToeBrakes, corv::kRouteDirect);
    auto brake = [&](uint8_t unit, uint16_t raw) {
        auto calls = fresh({ToeBrakes, raw, unit});
        return calls.empty() ? -1 : W16(calls[0]).second;
    };
    // raw r gives (r/2 - 16384 + 16384) / 2 = r / 4.
    EXPECT_EQ(brake(0, 40000), 10000);  // pilot, left
    EXPECT_EQ(brake(2, 20000), -1);     // co-pilot left, softer: ignored
    EXPECT_EQ(brake(2, 40000), -1);     // as hard is not harder
    EXPECT_EQ(brake(3, 4000), 1000);    // co-pilot right: free side
    EXPECT_EQ(brake(0, 20000), 10000);  // the pilot eases off below the co-pilot's 10000: the co-pilot's brake
    EXPECT_EQ(brake(2, 24000), 6000);   // the co-pilot owns the left side now and eases off too
    EXPECT_EQ(brake(0, 22000), -1);     // and the pilot has to press harder again
    EXPECT_EQ(brake(0, 28000), 7000);
    EXPECT_EQ(brake(4, 60000), -1);     // no third pair of pedals
}

// The pair holding a brake lets go while the other pair still holds it: the
// brake follows the other pair's pedal, which, held steady, sends nothing new.
TEST_F(Axes, ABrakeLetGoByItsOwnerFollowsTheOtherPairStillHoldingIt) {
    struct Case {
        uint8_t routing;
        TethraCall::Kind kind;
        uint32_t where;  // offset or control of the left brake
        int full, released;
    } cases[] = {
        {corv::kRouteDirect, TethraCall::Write, 0x0BC4, 16383, 0},
        {corv::kRouteTethra, TethraCall::Write, 0x3BB4, 127, 0},
        {corv::kRouteControl, TethraCall::Send, 66388, 16383, 0},
    };
    auto value = [](const TethraCall& c) {
        return c.kind == TethraCall::Send ? static_cast<int>(static_cast<int32_t>(c.count)) : int{I16(c)};
    };
    device.reset();  // messages of no device: pedals that cannot be pulled out
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "routing " << int(c.routing));
        corv::ResetAxes();
        route(ToeBrakes, c.routing);
        fresh({ToeBrakes, 65535, 0});              // pilot, left, full
        EXPECT_TRUE(fresh({ToeBrakes, 65535, 2}).empty());  // instructor, left, full: as hard is not harder
        auto let = fresh({ToeBrakes, 0, 0});       // the pilot lets go
        ASSERT_EQ(let.size(), 1u);
        EXPECT_EQ(let[0].kind, c.kind);
        EXPECT_EQ(let[0].offset, c.where);
        EXPECT_EQ(value(let[0]), c.full);          // the instructor's brake holds
        EXPECT_EQ(g_axes.brakeOwner[0], 1);
        EXPECT_TRUE(fresh({ToeBrakes, 30000, 0}).empty());  // the pilot, softer, takes nothing back
        auto instructor = fresh({ToeBrakes, 0, 2});  // the instructor lets go too, the pilot at 30000
        ASSERT_EQ(instructor.size(), 1u);
        EXPECT_EQ(g_axes.brakeOwner[0], 0);
        auto both = fresh({ToeBrakes, 0, 0});
        ASSERT_EQ(both.size(), 1u);
        EXPECT_EQ(value(both[0]), c.released);     // both up: released
    }
}

// The other pair's pedals are on a panel that was pulled out while holding
// the brake: nothing holds it any more, and the brake follows the pilot.
TEST(ToeBrakesOfAPanelGone, ABrakeLetGoIsNotHeldByPedalsPulledOut) {
    rig::ReadyPanel p;
    ASSERT_TRUE(p.ready());
    g_axes.routing[ToeBrakes - 1] = corv::kRouteDirect;
    auto pilot = [](uint16_t raw) {
        const uint8_t m[41] = {2, corv::kClassAnalog, 0, ToeBrakes, 0, static_cast<uint8_t>(raw),
                               static_cast<uint8_t>(raw >> 8), 0, 0, 0, 16};
        corv::HandleAnalogMessage(m, nullptr);
    };
    auto left = [] {
        int16_t v;
        std::memcpy(&v, sim::TethraState() + 0x0BC4, 2);
        return v;
    };
    pilot(65535);
    ASSERT_TRUE(p.feed(p.analog(ToeBrakes, 2, 65535, 16)));  // the instructor's pair, on the panel
    p.frame();
    ASSERT_EQ(left(), 16383);
    sim::UnplugDevice(p.panel().path);
    p.frame();
    pilot(0);
    EXPECT_EQ(left(), 0);
    EXPECT_EQ(g_axes.brakeOwner[0], 0);
}

// ---- routing keys in the settings file ----------------------------------------------

class AxisSettings : public ::testing::Test {
protected:
    void SetUp() override {
        d.installTethra();
        corv::BindTethra();
    }
    std::string iniPath() const { return d.folder() + "/" + corv::variant::kModuleName + ".ini"; }
    void writeIni(const std::string& text) {
        std::ofstream out(iniPath(), std::ios::binary);
        out << text;
    }
    std::string value(const char* key, const char* section = "Config") const {
        char buf[100];
        plat::ProfileGetString(section, key, "<missing>", buf, sizeof buf, iniPath().c_str());
        return buf;
    }
    uint8_t routing(uint16_t function) const { return g_axes.routing[function - 1]; }
    rig::Driver d;
};

TEST_F(AxisSettings, ValuesAreReadByTheirFirstThreeLetters) {
    struct Case {
        const char* key;
        const char* value;
        uint16_t function;
        uint8_t routing;
        const char* written;  // after the load
    } cases[] = {
        {"ElevatorTrim", "dir", ElevatorTrim, corv::kRouteDirect, "<missing>"},       // the default
        {"ElevatorTrim", "TETRA", ElevatorTrim, corv::kRouteTethra, "Tethra"},
        {"ElevatorTrim", "Controlled", ElevatorTrim, corv::kRouteControl, "Control"},
        {"AileronTrim", "Control", AileronTrim, corv::kRouteDirect, "<missing>"},     // not allowed
        {"Rudder", "off", Rudder, corv::kRouteOff, "Off"},
        {"Rudder", "Direct", Rudder, corv::kRouteDirect, "Direct"},
        {"Rudder", "Tethra", Rudder, corv::kRouteTethra, "<missing>"},
        {"Rudder", "xyz", Rudder, corv::kRouteTethra, "<missing>"},
        {"Rudder", "Di", Rudder, corv::kRouteTethra, "<missing>"},                    // three letters or none
        {"Tiller", "Direct", Tiller, corv::kRouteTethra, "<missing>"},                // Tethra only
        {"Tiller", "Off", Tiller, corv::kRouteOff, "Off"},
        {"Flaps", "Tethra", Flaps, corv::kRouteTethra, "<missing>"},                  // default, not choosable
        {"Flaps", "Direct", Flaps, corv::kRouteDirect, "Direct"},
        {"Ailerons", "Direct", Ailerons, corv::kRouteDirect, "Direct"},
        {"ApPitchTrim", "Direct", ApPitchTrim, corv::kRouteOff, "<missing>"},         // no routing to choose
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << "=" << c.value);
        writeIni(std::string("[Config]\r\n") + c.key + "=" + c.value + "\r\n");
        corv::LoadSettings(false);
        EXPECT_EQ(routing(c.function), c.routing);
        EXPECT_EQ(value(c.key), c.written);
    }
}

TEST_F(AxisSettings, TheAircraftSectionCarriesTheRoutingAndAReloadStartsFromTheDefaults) {
    writeIni("[Config]\r\nRudder=Direct\r\n[Config.Cub]\r\nRudder=Control\r\nBacklight=Direct\r\n");
    corv::LoadSettings(false);
    EXPECT_EQ(routing(Rudder), corv::kRouteDirect);

    std::vector<char> title(256, 0);
    std::memcpy(title.data(), "Piper Cub", 9);
    sim::SetState(0x3D00, title.data(), 256);
    corv::LoadSettings(false);
    EXPECT_EQ(routing(Rudder), corv::kRouteControl);
    EXPECT_EQ(value("Backlight", "Config.Cub"), "<missing>");  // nothing to choose: removed
    EXPECT_EQ(value("Rudder", "Config"), "Direct");             // the other section is left alone

    writeIni("[Config.Cub]\r\n");
    corv::LoadSettings(false);
    EXPECT_EQ(routing(Rudder), corv::kRouteTethra);
}

}  // namespace
