#pragma once
// The packets of an update file as a player would send them: the bytes split into packets at F0
// and F7, each packet checked as the module checks it and known for what it asks, and the flash
// image rebuilt from the program-block packets. Anything else is refused, not skipped: an update
// file that holds something unknown is not what we take it for.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/Srec.h"

namespace nq480 {

// Where a refused byte came from: an event of the file, counted from 1, and its byte offset.
struct EventPlace {
    int number = 0;
    std::size_t offset = 0;
};

// "event N at byte X: ", the start of every reason that names an event.
std::string DescribePlace(const EventPlace& event);
// A byte as the reasons show it: two upper-case hex digits.
std::string HexByte(uint8_t byte);
// Bytes that stand for text (a chunk type, a module's name) as the reasons show them, with
// anything unprintable as "?".
std::string PrintableText(std::span<const uint8_t> bytes);

class UpdatePacketReader {
public:
    // Erases `image` and rebuilds it; says in `refusal` why a file is refused.
    UpdatePacketReader(Image& image, std::string& refusal);

    // Whether a packet has started and not ended yet.
    bool InPacket() const { return !packet_.empty(); }
    // One byte that `event` sends. False once the file is refused.
    bool Take(uint8_t byte, const EventPlace& event);
    // The file has ended. False when it is refused for how it ends or for what it lacks.
    bool End();

private:
    bool Refuse(const EventPlace& event, const std::string& why);
    bool TakePacket();
    bool TakeProgramBlock(std::span<const uint8_t> payload);

    Image& image_;
    std::string& refusal_;
    std::vector<uint8_t> packet_;  // from its F0 on, while one is open
    EventPlace packetEvent_;       // where the open packet started
    std::vector<int> blockEvent_;  // per block, the event that first programmed it; 0 for none
    int packets_ = 0;
};

}  // namespace nq480
