// The listing RtMidi's and WinMM's systems share: one listing per kind until it is listed again,
// and the device a listed number meant found again by its name after the devices moved.
#include "ports/DeviceListing.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nq480::test {
namespace {

// A system whose devices change between listings; counts how often it is listed.
struct ChangingSystem {
    DeviceList now;
    int listings = 0;
    DeviceLister Lister() {
        return [this] {
            ++listings;
            return now;
        };
    }
};

TEST(DeviceListing, AnswersFromTheFirstListingUntilListedAgain) {
    ChangingSystem system{{{0, "A"}, {1, std::nullopt}}};
    DeviceListing listing;
    EXPECT_EQ(listing.Count(system.Lister()), 2);
    system.now = {{0, "B"}};
    EXPECT_EQ(listing.At(system.Lister(), 0)->name, "A");
    EXPECT_EQ(listing.At(system.Lister(), 1)->name, std::nullopt);
    EXPECT_EQ(listing.At(system.Lister(), 2), std::nullopt);
    EXPECT_EQ(listing.At(system.Lister(), -1), std::nullopt);
    EXPECT_EQ(system.listings, 1);

    listing.Relist();
    EXPECT_EQ(listing.Count(system.Lister()), 1);
    EXPECT_EQ(listing.At(system.Lister(), 0)->name, "B");
    EXPECT_EQ(system.listings, 2);
}

struct IndexCase {
    const char* what;
    ListedDevice listed;
    DeviceList now;
    std::optional<unsigned> index;
    bool listsAgain;
};

TEST(DeviceListing, FindsTheListedDeviceAgainByItsName) {
    const std::vector<IndexCase> cases = {
        {"still there", {1, "B"}, {{0, "A"}, {1, "B"}}, 1, false},
        {"moved", {1, "B"}, {{0, "B"}, {1, "C"}}, 0, true},
        {"gone", {1, "B"}, {{0, "A"}, {1, "C"}}, std::nullopt, true},
        {"first of two with the name", {2, "B"}, {{0, "A"}, {3, "B"}, {4, "B"}}, 3, true},
        {"listed without a name", {1, std::nullopt}, {{0, "A"}}, 1, false},
        {"its index unreadable now", {1, "B"}, {{0, "B"}}, 0, true},
    };
    for (const IndexCase& c : cases) {
        ChangingSystem system{c.now};
        std::map<unsigned, std::string> names;
        for (const ListedDevice& device : c.now)
            if (device.name) names[device.index] = *device.name;
        const auto nameAt = [&](unsigned index) -> std::optional<std::string> {
            const auto found = names.find(index);
            if (found == names.end()) return std::nullopt;
            return found->second;
        };
        EXPECT_EQ(IndexNow(c.listed, nameAt, system.Lister()), c.index) << c.what;
        EXPECT_EQ(system.listings > 0, c.listsAgain) << c.what;
    }
}

}  // namespace
}  // namespace nq480::test
