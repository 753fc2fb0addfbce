#pragma once
// What the MIDI backends share about their devices: each kind is listed once, at its first
// lookup, and every count and name answers from that listing until the kind is listed again; a
// port opens the device that has the listed name now, wherever the system has put it since
// (plugging a device in or out renumbers the others).
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nq480 {

// One device as the system listed it: its index in the system's own numbering, and its name,
// none where the system could not tell it.
struct ListedDevice {
    unsigned index = 0;
    std::optional<std::string> name;
};
// In device number order.
using DeviceList = std::vector<ListedDevice>;
// Lists the devices of one kind as the system has them now.
using DeviceLister = std::function<DeviceList()>;

// The devices of one kind as first listed.
class DeviceListing {
public:
    // The listing, made by `list` at the first call and again at the first after Relist().
    const DeviceList& Devices(const DeviceLister& list);
    void Relist() { listed_.reset(); }

    int Count(const DeviceLister& list) { return static_cast<int>(Devices(list).size()); }
    // The device listed as `number`; none when no device has that number.
    std::optional<ListedDevice> At(const DeviceLister& list, int number);

private:
    std::optional<DeviceList> listed_;
};

// The index `device` has now: its listed index while the device there still has its name, else
// the index of the first device `listNow` lists under that name; none when the name is gone. A
// device listed without a name keeps its index, since no name can find it elsewhere. `nameAt`
// tells the name at an index now, none when it cannot.
std::optional<unsigned> IndexNow(const ListedDevice& device,
                                 const std::function<std::optional<std::string>(unsigned)>& nameAt,
                                 const DeviceLister& listNow);

}  // namespace nq480
