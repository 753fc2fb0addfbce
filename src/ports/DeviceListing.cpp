/*
 * Caches a device listing, answers device numbers from it, and finds a listed device's present
 * index by name.
 */
#include "ports/DeviceListing.h"

namespace nq480 {

const DeviceList& DeviceListing::Devices(const DeviceLister& list) {
    // An empty list counts as listed too, and is not asked for again before Relist().
    if (!listed_) listed_ = list();
    return *listed_;
}

std::optional<ListedDevice> DeviceListing::At(const DeviceLister& list, int number) {
    const DeviceList& devices = Devices(list);
    if (number < 0 || number >= static_cast<int>(devices.size())) return std::nullopt;
    return devices[static_cast<size_t>(number)];
}

std::optional<unsigned> IndexNow(const ListedDevice& device,
                                 const std::function<std::optional<std::string>(unsigned)>& nameAt,
                                 const DeviceLister& listNow) {
    // A name that cannot be read now equals no listed name, so the search runs.
    if (!device.name || nameAt(device.index) == device.name) return device.index;
    for (const ListedDevice& now : listNow())
        if (now.name == device.name) return now.index;
    return std::nullopt;
}

}  // namespace nq480
