/*
 * Tests ReadADC, which turns counts from a FakeADC into degrees, temperature-corrected power and
 * VSWR. FakeADC serves a set count per channel and appends a letter to reads for each read, so
 * tests can check which channels are read and in what order. Power uses the factor for the present
 * temperature from TemperatureTable, and the offsets and gains set by the setters or by Zero.
 */
#include <gtest/gtest.h>

#include <limits>

#include "FakeADC.hpp"
#include "ReadADC.hpp"
#include "TestSupport.hpp"

namespace {

TEST(TemperatureTable, HoldsTheKnotsAndTheRoundedInterpolatedEntries) {
    const auto& table = ReadADC::TemperatureTable();
    // Whole-degree entries. 16 lies between 10 (0.956) and 20 (1.0): 0.956 + 0.6 × 0.044 = 0.9824.
    const std::pair<int, double> checks[] = {{0, 0.914},   {10, 0.956},  {16, 0.9824}, {20, 1.0},
                                             {24, 1.0188}, {36, 1.0788}, {55, 1.187},  {70, 1.274}};
    for (const auto& [degree, factor] : checks) {
        EXPECT_DOUBLE_EQ(table[degree], factor) << degree;
    }
}

struct TemperatureCase {
    int32_t count;
    double degrees;
    double factor;
};

std::ostream& operator<<(std::ostream& os, const TemperatureCase& c) {
    return os << "count " << c.count;
}

class TemperatureConversion : public ::testing::TestWithParam<TemperatureCase> {};

TEST_P(TemperatureConversion, GivesDegreesAndFactor) {
    FakeADC adc;
    ReadADC conv(&adc);
    adc.temperature = GetParam().count;
    EXPECT_NEAR(conv.GetTemperature(), GetParam().degrees, 1e-9);
    EXPECT_NEAR(conv.GetTemperatureFactor(), GetParam().factor, 1e-9);
    EXPECT_NEAR(conv.GetLastTemperature(), GetParam().degrees, 1e-9);
}

// Degrees are count × 0.08 − 67.84, so 1048 gives 16 and 1298 gives 36. Below 0 degrees the factor
// stays at 0.914 and above 70 at 1.274. 4096, one past the largest 12-bit count, reads as 24
// degrees.
INSTANTIATE_TEST_SUITE_P(CountsAndTableEnds, TemperatureConversion,
                         ::testing::Values(TemperatureCase{1048, 16.0, 0.9824},
                                           TemperatureCase{1298, 36.0, 1.0788},
                                           TemperatureCase{0, -67.84, 0.914},
                                           TemperatureCase{4095, 259.76, 1.274},
                                           TemperatureCase{4096, 24.0, 1.0188},
                                           TemperatureCase{1004, 12.48, 0.956 + 0.0044 * 2.48},
                                           TemperatureCase{1104, 20.48, 1.0 + 0.0047 * 0.48},
                                           TemperatureCase{854, 0.48, 0.914},
                                           TemperatureCase{1717, 69.52, 1.2682 + 0.0058 * 0.52},
                                           TemperatureCase{-100, -75.84, 0.914}));

TEST(ReadADC, TemperatureOverRangeLogsTheCount) {
    FakeADC adc;
    ReadADC conv(&adc);
    adc.temperature = 4100;
    LogCapture log;
    conv.GetTemperature();
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"error|GetTemperature|ReadADC:Temperature:OverRange:4100"});
}

struct PowerCase {
    int32_t offset;
    int32_t count;
    double gain;
    double power;
};

std::ostream& operator<<(std::ostream& os, const PowerCase& c) {
    return os << "offset " << c.offset << " count " << c.count;
}

class PowerConversion : public ::testing::TestWithParam<PowerCase> {};

TEST_P(PowerConversion, AppliesOffsetGainAndFactor) {
    FakeADC adc;
    // countForDegrees(20.0) puts the temperature at a factor of 1.0, so power here is (count −
    // offset) × gain, e.g. (1100 − 100) × 0.01 = 10.
    adc.temperature = countForDegrees(20.0);
    ReadADC conv(&adc);
    const auto& c = GetParam();
    EXPECT_NEAR(conv.GetPowerMeasurement(c.offset, c.count, c.gain), c.power, 1e-9);
    EXPECT_EQ(adc.reads, "T") << "the temperature is read on every call";
}

// A count at or below the offset gives 0. The over-range count 4096 counts as 0, so offset −10
// gives 10. With the int32 minimum as offset the difference 4095 + 2147483648 comes out exact,
// with no int32 overflow.
INSTANTIATE_TEST_SUITE_P(
    OffsetsAndRange, PowerConversion,
    ::testing::Values(PowerCase{100, 1100, 0.01, 10.0}, PowerCase{100, 99, 1.0, 0.0},
                      PowerCase{100, 100, 1.0, 0.0}, PowerCase{0, 4096, 1.0, 0.0},
                      PowerCase{-10, 4096, 1.0, 10.0}, PowerCase{0, 4095, 1.0, 4095.0},
                      PowerCase{std::numeric_limits<int32_t>::min(), 4095, 1.0,
                                4095.0 + 2147483648.0}));

TEST(ReadADC, DetectorOverRangeLogsTheCount) {
    FakeADC adc;
    ReadADC conv(&adc);
    LogCapture log;
    conv.GetPowerMeasurement(0, 4096, 1.0);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "error|GetPowerMeasurement|ReadADC:GetPowerMeasurement:OverRange:4096"});
}

TEST(ReadADC, VSWRIsOneUnlessBothPowersArePositiveAndReflectedIsBelowForward) {
    FakeADC adc;
    ReadADC conv(&adc);
    // ρ = √(reflected / forward) = 0.1, and (1 + ρ) / (1 − ρ) = 1.1 / 0.9 = 11/9.
    EXPECT_NEAR(conv.CalcVSWR(100, 1), 11.0 / 9.0, 1e-12);
    EXPECT_DOUBLE_EQ(conv.GetVSWR(), 11.0 / 9.0);
    EXPECT_DOUBLE_EQ(conv.CalcVSWR(100, 0), 1.0);
    EXPECT_DOUBLE_EQ(conv.CalcVSWR(0, 0), 1.0);
    EXPECT_DOUBLE_EQ(conv.CalcVSWR(100, 100), 1.0);
    EXPECT_DOUBLE_EQ(conv.CalcVSWR(100, 120), 1.0);
    // Results above 99 are capped: 100 and 99 would give about 398.
    EXPECT_DOUBLE_EQ(conv.CalcVSWR(100, 99), 99.0);
    EXPECT_DOUBLE_EQ(conv.CalcVSWR(100, 98), 99.0);
    EXPECT_NEAR(conv.CalcVSWR(100, 50), (1 + std::sqrt(0.5)) / (1 - std::sqrt(0.5)), 1e-9);
}

TEST(ReadADC, UpdateReadsForwardThenReflectedEachWithAFreshTemperature) {
    FakeADC adc;
    ReadADC conv(&adc);
    conv.SetForwardCal(0.01);
    conv.SetReflectedCal(0.001);
    adc.temperature = countForDegrees(20.0);
    adc.forward = 1000;
    adc.reflected = 100;
    conv.Update();
    // Each power reading is followed by its own temperature read. The worked values are forward
    // 1000 × 0.01 = 10 and reflected 100 × 0.001 = 0.1, which give ρ 0.1 and a VSWR of 11/9.
    EXPECT_EQ(adc.reads, "FTRT");
    EXPECT_NEAR(conv.GetForward(), 10.0, 1e-9);
    EXPECT_NEAR(conv.GetReflected(), 0.1, 1e-9);
    EXPECT_NEAR(conv.GetVSWR(), 1.2222222222, 1e-9);
    EXPECT_NEAR(conv.GetLastTemperature(), 20.0, 1e-9);
}

// Before the gains are set, both powers come out 0 and VSWR falls back to 1.
TEST(ReadADC, BeforeTheGainsAreSetEveryPowerIsZero) {
    FakeADC adc;
    adc.forward = 2000;
    adc.reflected = 100;
    ReadADC conv(&adc);
    conv.Update();
    EXPECT_EQ(conv.GetForward(), 0.0);
    EXPECT_EQ(conv.GetReflected(), 0.0);
    EXPECT_EQ(conv.GetVSWR(), 1.0);
}

TEST(ReadADC, ZeroTakesThePresentCountsAsOffsets) {
    FakeADC adc;
    ReadADC conv(&adc);
    conv.SetForwardCal(1.0);
    conv.SetReflectedCal(1.0);
    adc.forward = 37;
    adc.reflected = 37;
    LogCapture log;
    // Unlike the setters, Zero writes no log record.
    conv.Zero();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(conv.GetForwardOffset(), 37);
    EXPECT_EQ(conv.GetReflectedOffset(), 37);
    conv.Update();
    EXPECT_EQ(conv.GetForward(), 0.0);
    EXPECT_EQ(conv.GetReflected(), 0.0);
    EXPECT_EQ(conv.GetVSWR(), 1.0);
}

TEST(ReadADC, SettersLogTheirValues) {
    FakeADC adc;
    ReadADC conv(&adc);
    LogCapture log;
    conv.SetForwardOffset(-5);
    conv.SetReflectedOffset(12);
    conv.SetForwardCal(1.0);
    conv.SetReflectedCal(0.25);
    // Whole values are printed without decimals, so 1.0 is logged as 1.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"info|SetForwardOffset|ReadADC:SetForwardOffset:-5",
                                        "info|SetReflectedOffset|ReadADC:SetReflectedOffset:12",
                                        "info|SetForwardCal|ReadADC:SetForwardCal:1",
                                        "info|SetReflectedCal|ReadADC:SetReflectedCal:0.25"}));
    EXPECT_EQ(conv.GetForwardOffset(), -5);
    EXPECT_EQ(conv.GetReflectedOffset(), 12);
}

}  // namespace
