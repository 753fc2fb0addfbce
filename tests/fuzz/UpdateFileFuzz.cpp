// Loads any bytes that begin as an update file does, as the command line loads a file, and holds
// the outcome against the rules of update files. The rules are stated here a second time and in
// another order: the whole file first turned into the bytes a player would send, those cut into
// packets at F0 and F7, and each packet taken apart by its arithmetic, so that a fault in the
// reader's one pass shows as a disagreement.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "TestSupport.h"
#include "core/Progress.h"
#include "export/FlashOrUpdateFile.h"
#include "export/UpdateFileReader.h"
#include "image/Srec.h"

namespace nq480::fuzz {
namespace {

using Bytes = std::vector<uint8_t>;

uint32_t BigEndian(const Bytes& bytes, size_t at, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[at + i];
    return value;
}

// A track's events appended to `sent` as a player would send them: an F0 event its F0 and its
// bytes, an F7 event its bytes; meta events send nothing. False for anything else, or a track
// that does not end with End of Track at its last byte.
bool SendTrack(const Bytes& file, size_t at, size_t end, Bytes& sent) {
    const auto number = [&](uint32_t& value) {
        value = 0;
        for (int k = 0; k < 4; ++k) {
            if (at >= end) return false;
            const uint8_t byte = file[at++];
            value = value * 128 + (byte & 0x7F);
            if (byte < 0x80) return true;
        }
        return false;
    };
    for (;;) {
        uint32_t delta = 0;
        uint32_t length = 0;
        if (at == end || !number(delta) || at == end) return false;
        const uint8_t kind = file[at++];
        if (kind == 0xFF) {
            if (at == end) return false;
            const uint8_t type = file[at++];
            if (!number(length) || length > end - at) return false;
            at += length;
            if (type == 0x2F) return at == end;
        } else if (kind == 0xF0 || kind == 0xF7) {
            if (!number(length) || length > end - at) return false;
            if (kind == 0xF0) sent.push_back(0xF0);
            sent.insert(sent.end(), file.begin() + static_cast<long>(at),
                        file.begin() + static_cast<long>(at + length));
            at += length;
        } else {
            return false;
        }
    }
}

// What a Standard MIDI File sends: its header chunk first, of at least six bytes and a format
// of 0, 1 or 2; every chunk whole; the track chunks as many as the header says; other chunks
// skipped.
std::optional<Bytes> SentByMidiFile(const Bytes& file) {
    Bytes sent;
    unsigned tracks = 0;
    unsigned promised = 0;
    for (size_t at = 0; at < file.size();) {
        if (file.size() - at < 8) return std::nullopt;
        const uint32_t length = BigEndian(file, at + 4, 4);
        if (length > file.size() - at - 8) return std::nullopt;
        if (at == 0) {
            if (length < 6 || BigEndian(file, 8, 2) > 2) return std::nullopt;
            promised = BigEndian(file, 10, 2);
        } else if (std::memcmp(&file[at], "MTrk", 4) == 0) {
            ++tracks;
            if (!SendTrack(file, at + 8, at + 8 + length, sent)) return std::nullopt;
        }
        at += 8 + length;
    }
    if (tracks != promised) return std::nullopt;
    return sent;
}

// The sent bytes as packets: each from an F0 to the first F7 after it, nothing between them,
// only data bytes inside, 120 bytes at most.
std::optional<std::vector<Bytes>> CutIntoPackets(const Bytes& sent) {
    std::vector<Bytes> packets;
    auto at = sent.begin();
    while (at != sent.end()) {
        if (*at != 0xF0) return std::nullopt;
        const auto end = std::find(at + 1, sent.end(), uint8_t{0xF7});
        if (end == sent.end()) return std::nullopt;
        if (std::any_of(at + 1, end, [](uint8_t byte) { return byte >= 0x80; })) return std::nullopt;
        packets.emplace_back(at, end + 1);
        if (packets.back().size() > 120) return std::nullopt;
        at = end + 1;
    }
    return packets;
}

struct Outcome {
    bool accepted = false;
    Image image;
};

// Each packet framed F0 00 31 47 00 LL ... CC F7 with LL the payload's length less one and CC
// completing the sum of LL and the payload to a multiple of 128, less one; identify, erase and
// restart exactly as an update sends them; program blocks of 32 bytes at a multiple of 32
// inside the flash, never twice with other data; one packet at least (an update without a
// program block is the export of an image without blocks).
Outcome ImageOfPackets(const std::vector<Bytes>& packets) {
    Outcome out;
    out.image.fill(ERASED_BYTE);
    const Bytes identify{0x00, 'N', 'Q', '4', '8', '0', ' ', 'V', '1', '.', '0'};
    const Bytes erase{0x01, 0x00, 0x00};
    const Bytes restart{0x04, 0x00, 0x00};
    std::map<int32_t, Bytes> blocks;
    for (const Bytes& packet : packets) {
        if (packet.size() < 9 || packet[1] != 0x00 || packet[2] != 0x31 || packet[3] != 0x47 ||
            packet[4] != 0x00)
            return out;
        const Bytes payload(packet.begin() + 6, packet.end() - 2);
        if (packet[5] != payload.size() - 1) return out;
        unsigned sum = packet[5];
        for (const uint8_t byte : payload) sum += byte;
        if (packet[packet.size() - 2] != 127 - sum % 128) return out;
        if (payload == identify || payload == erase || payload == restart) continue;
        if (payload.size() != 68 || payload[0] != 0x02) return out;
        const int32_t address = payload[1] + 128 * payload[2] + 16384 * payload[3];
        if (address % 32 != 0 || address >= 98304) return out;
        Bytes block;
        for (int k = 0; k < 32; ++k) {
            if (payload[5 + 2 * k] > 1) return out;
            block.push_back(static_cast<uint8_t>(payload[4 + 2 * k] + 128 * payload[5 + 2 * k]));
        }
        const auto [known, added] = blocks.emplace(address, block);
        if (!added && known->second != block) return out;
        std::copy(block.begin(), block.end(), out.image.begin() + address);
    }
    out.accepted = !packets.empty();
    return out;
}

}  // namespace
}  // namespace nq480::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nq480;
    using namespace nq480::fuzz;
    const Bytes file(data, data + size);
    const bool midi = size >= 4 && std::memcmp(data, "MThd", 4) == 0;
    const bool sysEx = size >= 1 && data[0] == 0xF0;
    Check(UpdateFileKindOf(file) == (midi    ? UpdateFileKind::MidiFile
                                     : sysEx ? UpdateFileKind::SysEx
                                             : UpdateFileKind::NotAnUpdateFile),
          "a file is an update file by its first bytes alone");
    // Anything else is a flash file, which the loader's own target holds to its rules.
    if (!midi && !sysEx) return 0;

    Outcome expected;
    const std::optional<Bytes> sent = midi ? SentByMidiFile(file) : file;
    if (sent) {
        if (const auto packets = CutIntoPackets(*sent)) expected = ImageOfPackets(*packets);
    }

    static const test::TempDir folder;
    const auto path = folder.Write("update", std::string(file.begin(), file.end()));
    LoadedFile into;
    CountingProgress progress;
    LoadReport report;
    const test::CapturedLog log;
    const bool loaded = OpenFlashOrUpdateFile(into, log, path.string(), progress, &report);

    const std::string opening = "Opening " + path.string();
    if (!expected.accepted) {
        Check(!loaded && !into.FileText, "a refused file is not loaded");
        Check(log.lines == std::vector<std::string>{opening, "File is corrupted"},
              "a refused update file logs \"File is corrupted\"");
        Check(!report.problem.empty(), "a refused update file is refused with a reason");
        return 0;
    }
    Check(loaded && into.FileText == std::string(file.begin(), file.end()),
          "an accepted update file is loaded with its bytes");
    Check(log.lines == std::vector<std::string>{opening, "File is OK", "Ready to upload to module"},
          "an accepted update file logs \"File is OK\"");
    Check(report.problem.empty(), "an accepted update file has no reason given");
    Check(into.FlashImage == expected.image, "the image holds the program blocks, and only those");
    Check(progress.Maximum() == NonBlankBlocks(expected.image),
          "the bar's maximum is the number of non-blank blocks");
    return 0;
}
