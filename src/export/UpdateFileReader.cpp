/*
 * Turns the bytes of an update file back into a flash image. ReadUpdateFile picks a walk by the
 * first bytes: a MIDI file is taken chunk by chunk, with a TrackReader for each track chunk, and
 * raw SysEx byte by byte. Both walks feed one UpdatePacketReader, which keeps its open packet
 * between calls, so a packet may spread over several events or even tracks. The refusal string is
 * shared by reference: whoever finds the fault writes it and returns false, and the callers pass
 * that false up. A walk that reaches the end of the file finishes with End, which catches a packet
 * still open.
 */
#include "export/UpdateFileReader.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "export/UpdatePacketReader.h"
#include "link/Packets.h"

namespace nq480 {
namespace {

constexpr std::string_view HEADER_CHUNK = "MThd";
constexpr std::string_view TRACK_CHUNK = "MTrk";
constexpr size_t CHUNK_HEADER_SIZE = 8;
constexpr size_t HEADER_DATA_SIZE = 6;  // format, tracks, division
constexpr unsigned LAST_FORMAT = 2;
constexpr uint8_t SYSEX_ESCAPE = 0xF7;
constexpr uint8_t META_EVENT = 0xFF;
constexpr uint8_t END_OF_TRACK = 0x2F;
constexpr uint8_t FIRST_STATUS = 0x80;
constexpr uint8_t FIRST_SYSTEM_STATUS = 0xF0;
// Four bytes of 7 bits give at most 28 bits, so VarLen's shifts lose nothing in a uint32_t.
constexpr int MAX_VAR_LEN_BYTES = 4;

std::string_view Chars(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Callers pass two or four bytes, which fit the 32-bit result: 00 00 00 06 gives 6, and 01 E0
// gives 480.
uint32_t BigEndian(std::span<const uint8_t> bytes) {
    uint32_t value = 0;
    for (const uint8_t byte : bytes) value = value << 8 | byte;
    return value;
}

// What a status byte that no update file holds stands for.
std::string StrayStatus(uint8_t status) {
    static constexpr std::array<const char*, 7> CHANNEL_MESSAGES{
        "note-off", "note-on", "key pressure", "control change", "program change",
        "channel pressure", "pitch bend"};
    if (status < FIRST_STATUS) {
        return "data byte " + HexByte(status) +
               " where an event's kind should stand (running status, which only channel "
               "messages use)";
    }
    if (status < FIRST_SYSTEM_STATUS) {
        // Status bytes 80 to EF give indexes 0 to 6, the low half being the channel: 93 gives 9 -
        // 8 = 1, a note-on.
        return std::string("a ") + CHANNEL_MESSAGES[(status >> 4) - 8] + " message (" +
               HexByte(status) + "): an update file holds System Exclusive and meta events only";
    }
    return "status byte " + HexByte(status) + ", which is no event of a MIDI file";
}

// One track chunk's events, handing every System Exclusive byte to the packet reader.
class TrackReader {
public:
    // `events` is the file's running count, held by reference so that the numbering goes on from
    // one track to the next.
    TrackReader(std::span<const uint8_t> track, size_t offset, int& events,
                UpdatePacketReader& packets, std::string& refusal)
        : track_(track), offset_(offset), events_(events), packets_(packets), refusal_(refusal) {}

    bool Read() {
        while (at_ < track_.size()) {
            // Set before the delta time is read, so a refusal gives the offset where the whole
            // event starts, not that of its status byte.
            event_ = {++events_, offset_ + at_};
            uint32_t delta = 0;
            if (!VarLen(delta) || !Fits(1)) return false;
            const uint8_t status = track_[at_++];
            if (status == META_EVENT) {
                uint32_t length = 0;
                if (!Fits(1)) return false;
                const uint8_t type = track_[at_++];
                if (!VarLen(length) || !Fits(length)) return false;
                at_ += length;
                // Other meta events are stepped over without reaching the packet reader, so one
                // may stand between two pieces of a packet.
                if (type != END_OF_TRACK) continue;
                if (at_ == track_.size()) return true;
                return Refuse("End of Track, with " + std::to_string(track_.size() - at_) +
                              " more bytes in its track chunk after it");
            }
            if (status != SYSEX_START && status != SYSEX_ESCAPE) return Refuse(StrayStatus(status));
            // An F0 event sends its F0 and then its bytes, an F7 (escape) event its bytes alone.
            uint32_t length = 0;
            if (!VarLen(length) || !Fits(length)) return false;
            // The event's length does not count its F0, so that byte is handed over separately,
            // ahead of the ones the length covers.
            if (status == SYSEX_START && !packets_.Take(SYSEX_START, event_)) return false;
            for (const uint8_t byte : track_.subspan(at_, length)) {
                if (!packets_.Take(byte, event_)) return false;
            }
            at_ += length;
        }
        // Reached when the bytes run out first, which an empty chunk does at once. offset_ is the
        // first byte after the chunk's header, hence the subtraction.
        refusal_ = "the track chunk at byte " + std::to_string(offset_ - CHUNK_HEADER_SIZE) +
                   " ends without End of Track";
        return false;
    }

private:
    bool Refuse(const std::string& why) {
        refusal_ = DescribePlace(event_) + why;
        return false;
    }
    bool Fits(size_t count) {
        // at_ never passes the track's end, so this subtraction cannot wrap, while at_ + count
        // could where size_t has 32 bits.
        if (count <= track_.size() - at_) return true;
        return Refuse("the event runs past the end of its track chunk");
    }
    // The format's numbers of 7 bits a byte, most significant first, at most four bytes.
    bool VarLen(uint32_t& value) {
        for (int count = 0; count < MAX_VAR_LEN_BYTES; ++count) {
            if (!Fits(1)) return false;
            const uint8_t byte = track_[at_++];
            // For 81 48 the value is 1, then 1 * 128 + 72 = 200, and the clear top bit of 48 ends
            // the number.
            value = value << 7 | (byte & 0x7F);
            if ((byte & 0x80) == 0) return true;
        }
        return Refuse("a number in the event takes more than the format's four bytes");
    }

    std::span<const uint8_t> track_;
    size_t offset_;  // of the track's first byte in the file
    size_t at_ = 0;
    EventPlace event_;
    int& events_;
    UpdatePacketReader& packets_;
    std::string& refusal_;
};

bool ReadMidiFile(std::span<const uint8_t> file, UpdatePacketReader& packets,
                  std::string& refusal) {
    size_t at = 0;
    int events = 0;
    unsigned tracksPromised = 0;
    unsigned tracks = 0;
    while (at < file.size()) {
        const size_t chunkAt = at;
        if (file.size() - at < CHUNK_HEADER_SIZE) {
            refusal = "a truncated chunk at byte " + std::to_string(at) + ": " +
                      std::to_string(file.size() - at) + " bytes, where a chunk's header alone " +
                      "takes " + std::to_string(CHUNK_HEADER_SIZE);
            return false;
        }
        const auto type = file.subspan(at, 4);
        const uint32_t length = BigEndian(file.subspan(at + 4, 4));
        at += CHUNK_HEADER_SIZE;
        if (length > file.size() - at) {
            refusal = "a truncated chunk: the \"" + PrintableText(type) + "\" chunk at byte " +
                      std::to_string(chunkAt) + " says " + std::to_string(length) +
                      " bytes, but the file ends after " + std::to_string(file.size() - at);
            return false;
        }
        const auto chunk = file.subspan(at, length);
        // This chunk is known to be MThd, since ReadUpdateFile chose this walk by it. Header data
        // beyond the 6 bytes is accepted and skipped, and the division is not looked at.
        if (chunkAt == 0) {
            if (length < HEADER_DATA_SIZE) {
                refusal = "the header chunk holds " + std::to_string(length) + " bytes, fewer " +
                          "than the " + std::to_string(HEADER_DATA_SIZE) +
                          " of its format, track count and division";
                return false;
            }
            const uint32_t format = BigEndian(chunk.first(2));
            if (format > LAST_FORMAT) {
                refusal = "the header chunk says format " + std::to_string(format) +
                          ", which no Standard MIDI File has (0, 1 or 2)";
                return false;
            }
            tracksPromised = BigEndian(chunk.subspan(2, 2));
        } else if (Chars(type) == TRACK_CHUNK) {
            ++tracks;
            if (!TrackReader(chunk, at, events, packets, refusal).Read()) return false;
        }
        // Chunks of other types are skipped, as the format asks of every reader.
        at += length;
    }
    // Too many tracks are refused as well as too few; a file cut off exactly between two chunks
    // shows up here.
    if (tracks != tracksPromised) {
        refusal = "the header chunk promises " + std::to_string(tracksPromised) +
                  " track chunks, the file holds " + std::to_string(tracks);
        return false;
    }
    return packets.End();
}

bool ReadSysExFile(std::span<const uint8_t> file, UpdatePacketReader& packets) {
    // Each packet is an event; so is a byte that stands outside any packet.
    int events = 0;
    EventPlace event;
    for (size_t at = 0; at < file.size(); ++at) {
        // The place stays put while a packet is open: with two packets of 10 bytes, event 1 is at
        // byte 0 and event 2 at byte 10.
        if (!packets.InPacket()) event = {++events, at};
        if (!packets.Take(file[at], event)) return false;
    }
    return packets.End();
}

}  // namespace

UpdateFileKind UpdateFileKindOf(std::span<const uint8_t> bytes) {
    if (Chars(bytes).starts_with(HEADER_CHUNK)) return UpdateFileKind::MidiFile;
    if (!bytes.empty() && bytes[0] == SYSEX_START) return UpdateFileKind::SysEx;
    return UpdateFileKind::NotAnUpdateFile;
}

bool ReadUpdateFile(std::span<const uint8_t> bytes, Image& image, std::string& refusal) {
    refusal.clear();
    // This erases the image before the kind of file is known, so the old image is gone even when
    // the file is refused at once.
    UpdatePacketReader packets(image, refusal);
    switch (UpdateFileKindOf(bytes)) {
        case UpdateFileKind::MidiFile: return ReadMidiFile(bytes, packets, refusal);
        case UpdateFileKind::SysEx: return ReadSysExFile(bytes, packets);
        case UpdateFileKind::NotAnUpdateFile: break;
    }
    refusal = "no update file: it starts neither with MThd (a MIDI file) nor with F0 (SysEx)";
    return false;
}

}  // namespace nq480
