// Exports any image as a Standard MIDI File and as raw SysEx, reads both back and holds them
// against the format: every byte of the file accounted for, every packet framed and summed as
// the module checks it, the delays in place, and the blocks read back giving the image again.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "TestSupport.h"
#include "core/Progress.h"
#include "export/UpdateExport.h"
#include "image/Srec.h"

namespace nq480::fuzz {
namespace {

using Bytes = std::vector<uint8_t>;

// One packet with the wait before it. ReadMidiFile fills delta in ticks, which are milliseconds
// here; packet holds the whole message, F0 and F7 included.
struct Event {
    uint32_t delta = 0;
    Bytes packet;
};

// A forward-only cursor over a file's bytes. It keeps a reference, so the string must outlive the
// reader.
class Reader {
  public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}
    bool AtEnd() const { return at_ == bytes_.size(); }
    uint8_t Byte() {
        Check(at_ < bytes_.size(), "the file does not end early");
        // The cast keeps bytes from 0x80 up, such as 0xE7, from turning negative where char is
        // signed.
        return static_cast<uint8_t>(bytes_[at_++]);
    }
    Bytes Take(size_t count) {
        // Grows byte by byte instead of reserving count, so a false length runs into the end check
        // in Byte rather than a huge allocation.
        Bytes taken;
        for (size_t i = 0; i < count; ++i) taken.push_back(Byte());
        return taken;
    }
    uint32_t BigEndian(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = value << 8 | Byte();
        return value;
    }
    // Seven bits a byte, high group first, with the top bit set on all but the last: 0x83 0x74
    // gives 3 * 128 + 116 = 500.
    uint32_t VariableLength() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t byte = Byte();
            value = value << 7 | (byte & 0x7F);
            if ((byte & 0x80) == 0) return value;
        }
        Check(false, "a variable-length quantity has at most four bytes");
        return value;
    }
    size_t Position() const { return at_; }

  private:
    const std::string& bytes_;
    size_t at_ = 0;
};

// Format 0, one track, 1000 ticks a second; a channel prefix, the packets as F7 events, the end.
std::vector<Event> ReadMidiFile(const std::string& file) {
    Reader in(file);
    // The last two bytes are the time division: 0xE7 is -25, for 25 frames a second, and 0x28 is
    // 40 ticks a frame, which makes 1000 ticks a second.
    Check(in.Take(14) == Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0xE7, 0x28},
          "the header chunk says format 0, one track, millisecond ticks");
    Check(in.Take(4) == Bytes{'M', 'T', 'r', 'k'}, "the track chunk follows");
    // 22 is the 14-byte header chunk plus the track's own 8 bytes of tag and length.
    Check(in.BigEndian(4) == file.size() - 22, "the track length counts the rest of the file");
    Check(in.Take(5) == Bytes{0x00, 0xFF, 0x20, 0x01, 0x01}, "the channel prefix opens the track");
    std::vector<Event> events;
    for (;;) {
        const uint32_t delta = in.VariableLength();
        const uint8_t type = in.Byte();
        if (type == 0xFF) {
            // The order matters: Take(2) has to consume the event's last bytes before AtEnd can
            // hold.
            Check(delta == 0 && in.Take(2) == Bytes{0x2F, 0x00} && in.AtEnd(),
                  "the track ends with End of Track, and the file with the track");
            return events;
        }
        // An F7 event carries its bytes verbatim, so the packet keeps its own F0; an F0 event
        // would leave that byte implied.
        Check(type == 0xF7, "each packet is an F7 event");
        const uint32_t length = in.VariableLength();
        events.push_back({delta, in.Take(length)});
    }
}

// The packets one after another, each from its F0 to its F7.
std::vector<Event> ReadSysExFile(const std::string& file) {
    std::vector<Event> events;
    Reader in(file);
    while (!in.AtEnd()) {
        Bytes packet{in.Byte()};
        Check(packet[0] == 0xF0, "each packet starts with F0");
        while (packet.back() != 0xF7) packet.push_back(in.Byte());
        // Raw SysEx has no place for times, so the delay stays 0 and CheckUpdate is called with
        // timed false.
        events.push_back({0, packet});
    }
    return events;
}

// A request packet's payload, once its frame, length byte and checksum are found as the module
// expects them.
Bytes Payload(const Bytes& packet) {
    Check(packet.size() >= 9 && packet[0] == 0xF0 && packet[1] == 0x00 && packet[2] == 0x31 &&
              packet[3] == 0x47 && packet[4] == 0x00 && packet.back() == 0xF7,
          "a packet is framed F0 00 31 47 00 ... F7");
    // Drops F0 00 31 47 00 and the length byte in front, the checksum and F7 behind. The size
    // check above leaves at least one payload byte, so the size less one cannot wrap.
    const Bytes payload(packet.begin() + 6, packet.end() - 2);
    Check(packet[5] == ((payload.size() - 1) & 0x7F), "the length byte is the payload's less one");
    unsigned sum = packet[5];
    for (uint8_t byte : payload) {
        Check(byte < 0x80, "every payload byte is a MIDI data byte");
        sum += byte;
    }
    // The sum takes in the length byte: for erase, 2 + 1 + 0 + 0 = 3, so the checksum is 124.
    Check(packet[packet.size() - 2] == 127 - sum % 128, "the checksum completes the sum to 127");
    return payload;
}

// Holds the events against the update of `image`; the delays only where the file has them.
void CheckUpdate(const std::vector<Event>& events, const Image& image, bool timed) {
    const Bytes identify{0x00, 'N', 'Q', '4', '8', '0', ' ', 'V', '1', '.', '0'};
    // Guards the fixed indexes below. With exactly four events the image is blank and the block
    // loop does not run.
    Check(events.size() >= 4, "identify, erase, identify and restart are there");
    const auto expect = [&](size_t index, uint32_t delay, const Bytes& payload, const char* what) {
        Check(Payload(events[index].packet) == payload, what);
        if (timed) Check(events[index].delta == delay, std::string(what) + ", at its delay");
    };
    expect(0, 0, identify, "the update starts with identify");
    expect(1, 100, {0x01, 0x00, 0x00}, "erase follows");
    expect(2, 500, identify, "identify again after the erase");
    expect(events.size() - 1, 100, {0x04, 0x00, 0x00}, "restart ends the update");

    Image readBack;
    // Blank blocks are left out of the export, so they must already read as erased for the final
    // comparison to hold.
    readBack.fill(ERASED_BYTE);
    // Starts below zero so that a block at address 0 passes the ascending test.
    int32_t previous = -1;
    for (size_t i = 3; i + 1 < events.size(); ++i) {
        const Bytes payload = Payload(events[i].packet);
        Check(payload.size() == 68 && payload[0] == 0x02, "a block goes as a program request");
        if (timed) Check(events[i].delta == 80, "each block 80 ms after the one before");
        // Seven bits a byte, low group first: 0x60 0x01 0x00 gives 96 + 128 = 224. Payload has
        // already held each byte below 0x80, so the groups cannot overlap.
        const int32_t address = payload[1] | payload[2] << 7 | payload[3] << 14;
        Check(address % BLOCK_SIZE == 0 && address < FLASH_SIZE && address > previous,
              "blocks go in ascending order, each once");
        previous = address;
        bool blank = true;
        for (int k = 0; k < BLOCK_SIZE; ++k) {
            // Each data byte takes two payload bytes, the low seven bits and then the top bit:
            // 0xB5 travels as 0x35 0x01.
            Check(payload[5 + 2 * k] <= 1, "a data byte's top bit goes alone");
            readBack[address + k] =
                static_cast<uint8_t>(payload[4 + 2 * k] | payload[5 + 2 * k] << 7);
            blank = blank && readBack[address + k] == ERASED_BYTE;
        }
        Check(!blank, "no blank block is exported");
    }
    Check(readBack == image, "the blocks read back give the image");
}

}  // namespace
}  // namespace nq480::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nq480;
    using namespace nq480::fuzz;
    // Static, so all runs in a process share one folder and write over the same two files.
    static const test::TempDir folder;

    // Each piece of input fills one block, chosen by its first two bytes.
    FuzzedDataProvider input(data, size);
    Image image;
    image.fill(ERASED_BYTE);
    // A piece needs two bytes to choose the block and at least one to put in it.
    while (input.remaining_bytes() > 2) {
        const int32_t block = input.ConsumeIntegralInRange<int32_t>(0, FLASH_SIZE / BLOCK_SIZE - 1);
        // Near the end of the input this may return fewer bytes than a block; the rest of the
        // block then keeps what it had. A later piece can also overwrite an earlier one.
        const auto bytes = input.ConsumeBytes<uint8_t>(BLOCK_SIZE);
        std::copy(bytes.begin(), bytes.end(), image.begin() + block * BLOCK_SIZE);
    }
    int blocks = 0;
    ForEachBlock(image, [&](int32_t, const Block&) { ++blocks; });

    CountingProgress progress;
    const auto midiFile = folder.path / "update.mid";
    Check(ExportMidiFile(image, midiFile.string(), progress) == ExportResult::Written,
          "the MIDI file is written");
    // Checked before the second export, which is handed the same counter.
    Check(progress.Position() == blocks, "the bar advances once per block");
    const std::string midi = test::ReadFile(midiFile);
    // The 104 are 22 of chunk headers, 5 of channel prefix, 4 of End of Track, and 22 + 14 + 23 +
    // 14 for identify, erase, identify and restart; the delay of 500 needs two bytes. A block is a
    // 76-byte packet plus delay, F7 and length, one byte each.
    Check(midi.size() == 104u + 79u * static_cast<unsigned>(blocks),
          "the MIDI file is 104 + 79 bytes a block");
    CheckUpdate(ReadMidiFile(midi), image, true);

    const auto sysExFile = folder.path / "update.syx";
    Check(ExportSysExFile(image, sysExFile.string(), progress) == ExportResult::Written,
          "the SysEx file is written");
    CheckUpdate(ReadSysExFile(test::ReadFile(sysExFile)), image, false);
    return 0;
}
