// How --in and --out pick a device: by number, or by a part of its name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/PortChoice.h"

namespace nq480::cli {
namespace {

using testing::HasSubstr;

struct Case {
    const char* choice;
    std::vector<std::string> names;
    std::optional<int> number;
    std::vector<std::string> errorMentions;
};

void PrintTo(const Case& c, std::ostream* out) { *out << '"' << c.choice << '"'; }

class MatchPortTest : public testing::TestWithParam<Case> {};

TEST_P(MatchPortTest, PicksTheOneDeviceOrSaysWhy) {
    const Case& c = GetParam();
    std::string error;
    EXPECT_EQ(MatchPort(c.choice, c.names, "input", error), c.number);
    for (const std::string& mention : c.errorMentions) EXPECT_THAT(error, HasSubstr(mention));
    if (c.number) {
        EXPECT_EQ(error, "");
    }
}

const std::vector<std::string> JACK{"system:midi_capture_1", "nq480-sim:NQ480", "synth:NQ480 Bank"};

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchPortTest,
    testing::Values(
        // A number is taken as it is, listed or not: opening it decides, as in the window.
        Case{"1", JACK, 1, {}}, Case{"7", JACK, 7, {}},
        // A part of a name, in any case.
        Case{"capture", JACK, 0, {}}, Case{"nq480 bank", JACK, 2, {}},
        // A whole name wins over the names that merely contain it.
        Case{"NQ480-SIM:nq480", JACK, 1, {}},
        Case{"NQ480", JACK, std::nullopt,
             {"input device \"NQ480\" is ambiguous", "1  nq480-sim:NQ480", "2  synth:NQ480 Bank"}},
        Case{"piano", JACK, std::nullopt,
             {"no input device matches \"piano\"", "0  system:midi_capture_1", "2  synth:NQ480 Bank"}},
        Case{"piano", {}, std::nullopt, {"there are none"}},
        Case{"", {""}, std::nullopt, {"no input device matches \"\""}}));

}  // namespace
}  // namespace nq480::cli
