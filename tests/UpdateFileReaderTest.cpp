// Reading update files back: what is refused and why, what is taken, and round trips through
// the export that give the same image and the same bytes again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/Progress.h"
#include "export/FlashOrUpdateFile.h"
#include "export/UpdateExport.h"
#include "export/UpdateFileReader.h"
#include "image/FlashFile.h"
#include "image/Srec.h"
#include "link/Packets.h"
#include "platform/FileName.h"

namespace nq480 {
namespace {

using platform::Utf8FromPath;
using test::Hex;
using test::ReadFile;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

// NQ480_SOURCE_DIR must be a string literal, because the path is joined to it as adjacent
// literals.
const std::string EXAMPLE = NQ480_SOURCE_DIR "/examples/example.mot";

// Puts the parts end to end with nothing between them, so the offsets in the expected messages are
// plain sums of part sizes.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes joined;
    for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// Copies the bytes out, because the view refers to a local packet that ends with this function.
// The frame adds 8 bytes to the payload: F0, the three identifier bytes, 00, the length byte, and
// after the payload the checksum and F7. An erase payload of 3 bytes thus gives a packet of 11.
Bytes Framed(const Payload& payload) {
    const Packet packet = FramePacket(payload.View());
    return {packet.View().begin(), packet.View().end()};
}

// Counts up from `first` and wraps after FF: Filled(0x80) holds 80 to 9F, Filled(1) holds 01 to
// 20. Two different starts differ in every byte, which the case of one block sent twice with other
// data relies on.
Block Filled(uint8_t first) {
    Block block;
    for (int i = 0; i < BLOCK_SIZE; ++i) block[i] = static_cast<uint8_t>(first + i);
    return block;
}

// Constants of one source file are initialised from top to bottom, so these three must stay above
// START, UPDATE and the tables that copy them. The byte offsets in the expected messages are
// summed from their sizes.
const Bytes IDENTIFY = Framed(IdentifyPayload(IDENTIFICATION_TEXT));  // 19 bytes
const Bytes ERASE = Framed(ErasePayload());                          // 11 bytes
const Bytes RESTART = Framed(RestartPayload());                      // 11 bytes
// The address goes in as given: the tables pass FLASH_SIZE and 0x50 to get packets that are framed
// correctly and wrong in their address alone. The 68 payload bytes are the command, three address
// bytes and two bytes for each of the 32 data bytes.
Bytes Program(int32_t address, const Block& block = Filled(0x80)) {  // 76 bytes
    return Framed(BlockPayload(PROGRAM_BLOCK, address, block));
}
// A packet with one byte changed.
Bytes Changed(Bytes packet, size_t at, uint8_t value) {
    // at() throws for an offset beyond the packet, so a wrong offset fails the run instead of
    // writing elsewhere. The packet is a copy, so constants such as ERASE keep their bytes. The
    // checksum sits two bytes before the end: at 74 of 76, or at 9 of 11.
    packet.at(at) = value;
    return packet;
}
// In this file Bytes names the vector type and hides the parser of the same name, so the parser is
// reached through its namespace here.
Bytes Hexed(const std::string& hex) { return test::Bytes(hex); }

// The packets of an update of one block at 0x40, as the export orders them.
const Bytes START = Join({IDENTIFY, ERASE, IDENTIFY});  // events 1 to 3, 49 bytes
// A named object, because the case that splits a packet takes iterators from it: a range needs
// both ends from the same vector, which two calls of Program would not give.
const Bytes PROGRAM = Program(0x40);
// 49 + 76 + 11 = 136 bytes. Cases that test a bad packet at byte 0 put it in front of this, so
// that a sound update follows it.
const Bytes UPDATE = Join({START, PROGRAM, RESTART});

// A MIDI file with `chunks` after a header of format `format` that promises `tracks` tracks.
Bytes MidiFile(std::initializer_list<Bytes> chunks, uint16_t tracks = 1, uint16_t format = 0) {
    // Format, track count and division take two bytes each, high byte first. Only the low byte of
    // the first two is filled in, so values above 255 would be cut. The track count is not taken
    // from `chunks`, which lets a case promise two tracks and hold one.
    Bytes file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<uint8_t>(format), 0,
               static_cast<uint8_t>(tracks), 0xE7, 0x28};
    for (const Bytes& chunk : chunks) file.insert(file.end(), chunk.begin(), chunk.end());
    return file;
}
// `type` needs at least four characters. Exactly four are copied, so the literal's closing zero
// stays out of the file.
Bytes Chunk(const char* type, const Bytes& data) {
    // The length counts the data without the 8 bytes of chunk header, high byte first: 155 bytes
    // of data give 00 00 00 9B.
    const auto n = static_cast<uint32_t>(data.size());
    Bytes chunk(type, type + 4);
    chunk.insert(chunk.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    return Join({chunk, data});
}
// A delta time of 0 and a meta event without data. Its four bytes count towards the length of the
// track chunk.
const Bytes END_OF_TRACK{0x00, 0xFF, 0x2F, 0x00};
// A track chunk of `events` and End of Track; the first event is at byte 22 of a file.
Bytes Track(std::initializer_list<Bytes> events) {
    Bytes data;
    for (const Bytes& event : events) data.insert(data.end(), event.begin(), event.end());
    // End of Track is added here, so the cases that need it missing, too early or out of reach
    // build their track with Chunk instead.
    return Chunk("MTrk", Join({data, END_OF_TRACK}));
}
// The packet as the export writes it (F7 and the packet) and as other tools do (F0 and the rest).
Bytes EscapeEvent(const Bytes& packet) {
    // The length is a MIDI variable-length number with seven bits to a byte, so this one byte
    // serves packets of up to 127 bytes. A program packet of 76 has length 4C and makes an event
    // of 79 bytes with its delta time and kind.
    return Join({{0x00, 0xF7, static_cast<uint8_t>(packet.size())}, packet});
}
Bytes SysExEvent(const Bytes& packet) {
    // F0 is the event's own status byte here, so it is left out of both the data and the length: a
    // packet of 76 bytes gets length 75 (4B).
    return Join({{0x00, 0xF0, static_cast<uint8_t>(packet.size() - 1)},
                 Bytes(packet.begin() + 1, packet.end())});
}
// Every packet of `packets` as an F7 event of a one-track file.
Bytes MidiOfPackets(const std::vector<Bytes>& packets) {
    Bytes data;
    for (const Bytes& packet : packets) {
        const Bytes event = EscapeEvent(packet);
        data.insert(data.end(), event.begin(), event.end());
    }
    // For UPDATE_PACKETS the events take 22, 14, 22, 79 and 14 bytes. With End of Track the chunk
    // holds 155, and the file 14 + 8 + 155 = 177.
    return MidiFile({Chunk("MTrk", Join({data, END_OF_TRACK}))});
}
// The same packets as in UPDATE, kept apart so that each can become an event of its own.
const std::vector<Bytes> UPDATE_PACKETS{IDENTIFY, ERASE, IDENTIFY, Program(0x40), RESTART};

// ---- What is refused, and the reason ----------------------------------------------------------

struct RefusalCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits.
    const char* name;
    Bytes file;
    // The whole message, compared exactly: rewording a reason in the reader means changing it here
    // too.
    std::string reason;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside RefusalCase.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusedUpdateFile : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedUpdateFile, NamesTheEventAndWhy) {
    Image image;
    std::string refusal;
    // Only the result and the reason are checked. What a refused file leaves in `image` is not
    // promised by this test.
    EXPECT_FALSE(ReadUpdateFile(GetParam().file, image, refusal)) << Hex(GetParam().file);
    EXPECT_EQ(refusal, GetParam().reason);
}

Bytes TruncatedExample() {
    Bytes file = MidiOfPackets(UPDATE_PACKETS);
    // Of the 177 bytes 147 remain, which leaves 125 after the chunk header at 14 to 21, while that
    // header still says 155.
    file.resize(file.size() - 30);
    return file;
}

// The offsets follow from the sizes above. START ends at 49, so the next packet is event 4 at byte
// 49, and the one after a program packet is event 5 at 49 + 76 = 125. In a MIDI file an offset is
// that of the event's delta time: after a tempo event of 7 bytes at 22 the next is at 29, after an
// identify event of 22 bytes it is at 44.
const RefusalCase REFUSALS[] = {
    // Packets, in a raw SysEx file: event N is the Nth packet, at the offset of its F0.
    {"BadChecksum", Join({START, Changed(Program(0x40), 74, 0x00), RESTART}),
     "event 4 at byte 49: checksum 00 does not match the packet, whose bytes give 6A"},
    {"AddressOutsideTheFlash", Join({START, Program(FLASH_SIZE), RESTART}),
     "event 4 at byte 49: a program-block packet for address 0x018000, outside the 98304-byte "
     "flash"},
    {"AddressNotAMultipleOf32", Join({START, Program(0x50), RESTART}),
     "event 4 at byte 49: a program-block packet for address 0x000050, which is not a multiple "
     "of 32"},
    {"SameBlockWithOtherData", Join({START, Program(0x40), Program(0x40, Filled(1)), RESTART}),
     "event 5 at byte 125: a second program-block packet for block 0x000040, with other data "
     "than event 4's"},
    {"VerifyBlockPacket",
     Join({START, Framed(BlockPayload(VERIFY_BLOCK, 0x40, Filled(0))), RESTART}),
     "event 4 at byte 49: a verify-block packet (payload 03 40 00 00 00 00 01 00 ...) of a form no "
     "update holds: an update holds identify, erase, program-block and restart packets only"},
    {"UnknownCommand", Join({IDENTIFY, Framed([] {
                                 Payload p;
                                 p.Append(0x05);
                                 return p;
                             }())}),
     "event 2 at byte 19: a packet with command 05 (payload 05) of a form no update holds: an "
     "update holds identify, erase, program-block and restart packets only"},
    {"EraseOfAnotherForm", Join({IDENTIFY, Framed([] {
                                     Payload p = ErasePayload();
                                     p.Append(0x00);
                                     return p;
                                 }())}),
     "event 2 at byte 19: an erase packet (payload 01 00 00 00) of a form no update holds: an "
     "update holds identify, erase, program-block and restart packets only"},
    {"IdentifiesAnotherModule", Join({Framed(IdentifyPayload("NQ481 V2.0")), UPDATE}),
     "event 1 at byte 0: an identify packet for another module: \"NQ481 V2.0\", not \"NQ480 "
     "V1.0\""},
    {"AnotherMakersPacket", Join({Hexed("F0 43 10 4C 00 00 7E 00 F7"), UPDATE}),
     "event 1 at byte 0: a packet for another maker's device: its identifier is 43 10 4C, not 00 "
     "31 47"},
    {"NotARequest", Join({START, Changed(Program(0x40), 4, 0x01), RESTART}),
     "event 4 at byte 49: a packet that is no request to the module: its fifth byte is 01, not 00"},
    {"WrongLengthByte", Join({Changed(ERASE, 5, 0x03), UPDATE}),
     "event 1 at byte 0: length byte 03 does not match the 3 payload bytes, which give 02"},
    {"TooShortForARequest", Join({Hexed("F0 00 31 47 00 00 F7"), UPDATE}),
     "event 1 at byte 0: a packet of 7 bytes, too short for a request (9 at least)"},
    {"LongerThanAnyRequest", Join({Hexed("F0"), Bytes(120, 0x01), Hexed("F7")}),
     "event 1 at byte 0: a packet longer than 120 bytes, the longest request there is"},
    {"TopHalfAboveOne", Join({START, Framed([] {
                                  Payload p = BlockPayload(PROGRAM_BLOCK, 0x40, Filled(0));
                                  p.bytes[5] = 0x02;
                                  return p;
                              }())}),
     "event 4 at byte 49: a program-block packet with a data byte whose top half is above 1, "
     "which no byte gives"},
    {"ProgramBlockOfAnotherSize", Join({START, Framed([] {
                                            Payload p = BlockPayload(PROGRAM_BLOCK, 0, Filled(0));
                                            --p.count;
                                            return p;
                                        }())}),
     "event 4 at byte 49: a program-block packet of 67 payload bytes, not 68"},
    {"NoF7BeforeTheNextPacket", Join({Bytes(ERASE.begin(), ERASE.end() - 1), UPDATE}),
     "event 1 at byte 0: the packet has no F7: another starts (F0) before it ends"},
    {"StatusByteInsideAPacket", Join({START, Changed(Program(0x40), 20, 0xF8), RESTART}),
     "event 4 at byte 49: byte F8 inside the packet, where only data bytes (00 to 7F) and the "
     "closing F7 belong"},
    {"ByteBetweenPackets", Join({START, Hexed("00"), Program(0x40)}),
     "event 4 at byte 49: byte 00 outside a packet, where the next packet should start with F0"},
    {"EndsInsideAPacket", Join({START, Bytes(ERASE.begin(), ERASE.end() - 1)}),
     "event 4 at byte 49: the file ends inside this packet, before its F7"},

    // MIDI files: events are counted over the file's tracks; the first track's first at 22.
    {"NotAnUpdateButANoteAndATempoMap",
     MidiFile({Track({Hexed("00 FF 51 03 07 A1 20"), Hexed("00 90 3C 40"), Hexed("60 80 3C 00")})}),
     "event 2 at byte 29: a note-on message (90): an update file holds System Exclusive and meta "
     "events only"},
    {"OnlyATempoMap", MidiFile({Track({Hexed("00 FF 51 03 07 A1 20")})}),
     "the file holds no packet of an update"},
    {"TruncatedChunk", TruncatedExample(),
     "a truncated chunk: the \"MTrk\" chunk at byte 14 says 155 bytes, but the file ends after "
     "125"},
    {"TruncatedChunkHeader", Join({MidiOfPackets(UPDATE_PACKETS), Hexed("4D 54 72")}),
     "a truncated chunk at byte 177: 3 bytes, where a chunk's header alone takes 8"},
    {"ShortHeaderChunk", Hexed("4D 54 68 64 00 00 00 04 00 00 00 01"),
     "the header chunk holds 4 bytes, fewer than the 6 of its format, track count and division"},
    {"UnknownFormat", MidiFile({Track({EscapeEvent(IDENTIFY)})}, 1, 3),
     "the header chunk says format 3, which no Standard MIDI File has (0, 1 or 2)"},
    {"FewerTracksThanPromised", MidiFile({Track({EscapeEvent(Program(0))})}, 2),
     "the header chunk promises 2 track chunks, the file holds 1"},
    {"TrackWithoutEndOfTrack", MidiFile({Chunk("MTrk", EscapeEvent(Program(0)))}),
     "the track chunk at byte 14 ends without End of Track"},
    {"BytesAfterEndOfTrack", MidiFile({Chunk("MTrk", Join({END_OF_TRACK, EscapeEvent(Program(0))}))}),
     "event 1 at byte 22: End of Track, with 79 more bytes in its track chunk after it"},
    {"EventPastItsChunk", MidiFile({Chunk("MTrk", Hexed("00 F7 50 F0 00"))}),
     "event 1 at byte 22: the event runs past the end of its track chunk"},
    {"LongDeltaTime", MidiFile({Track({Hexed("81 80 80 80 00 F7 00")})}),
     "event 1 at byte 22: a number in the event takes more than the format's four bytes"},
    {"DataByteForAStatus", MidiFile({Track({Hexed("00 3C 40")})}),
     "event 1 at byte 22: data byte 3C where an event's kind should stand (running status, which "
     "only channel messages use)"},
    {"SystemCommonMessage", MidiFile({Track({Hexed("00 F2 00 00")})}),
     "event 1 at byte 22: status byte F2, which is no event of a MIDI file"},
    {"PacketsInAMidiFileAreCheckedToo",
     MidiFile({Track({EscapeEvent(IDENTIFY), EscapeEvent(Changed(ERASE, 9, 0x7B))})}),
     "event 2 at byte 44: checksum 7B does not match the packet, whose bytes give 7C"},
    {"StrayByteInAnEscapeEvent", MidiFile({Track({EscapeEvent(Hexed("F8"))})}),
     "event 1 at byte 22: byte F8 outside a packet, where the next packet should start with F0"},
};

// The table's names let a test filter pick a single case, such as
// Reasons/RefusedUpdateFile.NamesTheEventAndWhy/BadChecksum.
INSTANTIATE_TEST_SUITE_P(Reasons, RefusedUpdateFile, testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- What is taken ----------------------------------------------------------------------------

struct AcceptedCase {
    const char* name;
    Bytes file;
};

void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.name; }

class AcceptedUpdateFile : public testing::TestWithParam<AcceptedCase> {};

// Each file holds the block of UPDATE (at 0x40) and nothing else.
TEST_P(AcceptedUpdateFile, GivesTheImageOfItsProgramBlocks) {
    // Given no contents here, so the comparison below holds only if the reader itself sets the
    // bytes outside the block to ERASED_BYTE.
    Image image;
    std::string refusal;
    ASSERT_TRUE(ReadUpdateFile(GetParam().file, image, refusal)) << refusal;
    Image expected;
    expected.fill(ERASED_BYTE);
    const Block block = Filled(0x80);
    std::copy(block.begin(), block.end(), expected.begin() + 0x40);
    EXPECT_TRUE(image == expected);
}

// Identify, erase and restart packets may be missing, as the second case shows. In the split
// packet the F0 event carries bytes 1 to 10 (length 0A) and the F7 event the other 65 (length 41).
// In the format 1 file the XFIH chunk is passed over and does not count as one of the two promised
// tracks.
const AcceptedCase ACCEPTED[] = {
    {"RawSysEx", UPDATE},
    {"ProgramBlocksAlone", Program(0x40)},
    {"SameBlockTwiceWithTheSameData", Join({Program(0x40), Program(0x40)})},
    {"EscapeEvents", MidiOfPackets(UPDATE_PACKETS)},
    {"SysExEventsAsOtherToolsWriteThem",
     MidiFile({Track({SysExEvent(IDENTIFY), SysExEvent(Program(0x40)), SysExEvent(RESTART)})})},
    // A long message split in two events: the F0 event sends the first part, the F7 event the rest.
    {"PacketSplitOverTwoEvents",
     MidiFile({Track({Join({Hexed("00 F0 0A"), Bytes(PROGRAM.begin() + 1, PROGRAM.begin() + 11)}),
                      Join({Hexed("10 F7 41"), Bytes(PROGRAM.begin() + 11, PROGRAM.end())})})})},
    {"FormatOneWithATempoTrackAndOtherChunks",
     MidiFile({Track({Hexed("00 FF 51 03 07 A1 20")}), Chunk("XFIH", Hexed("01 02")),
               Track({Hexed("00 FF 03 03 4E 51 34"), EscapeEvent(Program(0x40))})},
              2, 1)},
};

INSTANTIATE_TEST_SUITE_P(Files, AcceptedUpdateFile, testing::ValuesIn(ACCEPTED),
                         [](const auto& info) { return std::string(info.param.name); });

// This tells the kind, not whether the file is sound: a lone F0 counts as SysEx although no packet
// follows. A MIDI file needs all four letters of MThd, so three of them are not enough.
TEST(UpdateFileKind, IsToldByTheFirstBytesAlone) {
    EXPECT_EQ(UpdateFileKindOf(Hexed("4D 54 68 64")), UpdateFileKind::MidiFile);
    EXPECT_EQ(UpdateFileKindOf(Hexed("F0")), UpdateFileKind::SysEx);
    EXPECT_EQ(UpdateFileKindOf(Hexed("4D 54 68")), UpdateFileKind::NotAnUpdateFile);
    EXPECT_EQ(UpdateFileKindOf(Hexed("53 30")), UpdateFileKind::NotAnUpdateFile);  // "S0"
    EXPECT_EQ(UpdateFileKindOf({}), UpdateFileKind::NotAnUpdateFile);
}

// ---- Round trips through the export -----------------------------------------------------------

class RoundTrip : public testing::Test {
protected:
    // Exports the image both ways, reads each file back, and exports the image read back again:
    // the image and the file's bytes must both come back.
    void ExpectRoundTrips(const std::string& what) {
        // ReadUpdateFile writes into image_, so the image is kept here to compare with and to
        // start the second exporter from.
        const Image original = image_;
        // A call through a function pointer cannot use default arguments, which is why the calls
        // below pass the last one as nullptr.
        for (auto exporter : {&ExportMidiFile, &ExportSysExFile}) {
            image_ = original;
            CountingProgress progress;
            const auto first = dir_.path / "first";
            const auto again = dir_.path / "again";
            // ASSERT leaves this helper but not the test that called it, so a loop of rounds goes
            // on after a failure. `what` tells which round it was.
            ASSERT_EQ(exporter(image_, Utf8FromPath(first), progress, nullptr), ExportResult::Written);
            const std::string written = ReadFile(first);
            const Bytes bytes(written.begin(), written.end());
            std::string refusal;
            ASSERT_TRUE(ReadUpdateFile(bytes, image_, refusal)) << what << ": " << refusal;
            ASSERT_TRUE(image_ == original) << what << ": the image read back differs";
            ASSERT_EQ(exporter(image_, Utf8FromPath(again), progress, nullptr), ExportResult::Written);
            // Compared as a plain truth value, so that a failure does not print two whole files.
            ASSERT_TRUE(ReadFile(again) == written) << what << ": the second export differs";
        }
    }

    Image image_{};
    TempDir dir_;
};

// Starts from a real flash file, so the image passes through the S-record parser before it is
// exported.
TEST_F(RoundTrip, TheExampleComesBackByteForByte) {
    const test::CapturedLog quiet;
    CountingProgress progress;
    LoadedFile example;
    ASSERT_TRUE(OpenFlashFile(example, quiet, EXAMPLE, progress));
    image_ = example.FlashImage;
    ExpectRoundTrips("example.mot");
}

TEST_F(RoundTrip, RandomImagesComeBackByteForByte) {
    // The fixed seed gives the same images in each run, so a failing round can be repeated.
    std::mt19937 random(20);
    for (int round = 0; round < 24; ++round) {
        // Cleared in each round, so blocks of an earlier image do not add up in later ones.
        image_.fill(ERASED_BYTE);
        // From one block to a full flash, any bytes, 0xFF among them.
        const int blocks = round == 0 ? FLASH_SIZE / BLOCK_SIZE : 1 + static_cast<int>(random() % 400);
        // Round 0 walks through all 98304 / 32 = 3072 blocks in order. Later rounds pick blocks at
        // random and may pick one twice, so `blocks` is then an upper limit.
        for (int b = 0; b < blocks; ++b) {
            const auto block = round == 0 ? b : static_cast<int>(random() % (FLASH_SIZE / BLOCK_SIZE));
            for (int i = 0; i < BLOCK_SIZE; ++i) {
                // About a third of the bytes are forced to FF, the value of erased flash, so that
                // blocks hold data and erased bytes side by side.
                image_[block * BLOCK_SIZE + i] = static_cast<uint8_t>(random() % 3 == 0 ? 0xFF : random());
            }
        }
        ExpectRoundTrips("random image " + std::to_string(round));
    }
}

// ---- Loading, as the command line does ---------------------------------------------------------

class LoadUpdateFile : public testing::Test {
protected:
    // `file` loaded as the command line loads it; the status lines and the report.
    bool Load(const std::filesystem::path& file) {
        // Log and report start empty for each load, so the checks see this load alone. loaded_ is
        // left as it is, because one test needs to see an earlier file being unloaded.
        log_.lines.clear();
        report_ = {};
        return OpenFlashOrUpdateFile(loaded_, log_, Utf8FromPath(file), progress_, &report_);
    }

    LoadedFile loaded_;
    TempDir dir_;
    test::CapturedLog log_;
    CountingProgress progress_;
    LoadReport report_;
};

TEST_F(LoadUpdateFile, LogsWhatAFlashFileLogsAndTellsTheKindByContent) {
    ASSERT_TRUE(OpenFlashFile(loaded_, log_, EXAMPLE, progress_));
    // The reference is a copy, since loaded_ is overwritten by the loads that follow.
    const Image example = loaded_.FlashImage;
    // Taken before the export, which is handed the same progress object.
    const int blocks = progress_.Maximum();
    ASSERT_EQ(ExportMidiFile(example, Utf8FromPath(dir_.path / "update.mid"), progress_),
              ExportResult::Written);
    // A MIDI file under a flash file's name, and a flash file under a MIDI file's.
    std::filesystem::rename(dir_.path / "update.mid", dir_.path / "named.mot");
    std::filesystem::copy_file(EXAMPLE, dir_.path / "named.mid");

    for (const char* name : {"named.mot", "named.mid"}) {
        // Zeros are not the example's image, so the comparison below can pass only if this load
        // filled it in.
        loaded_.FlashImage.fill(0);
        const auto file = dir_.path / name;
        EXPECT_TRUE(Load(file)) << name << ": " << report_.problem;
        EXPECT_EQ(log_.lines, (std::vector<std::string>{"Opening " + Utf8FromPath(file), "File is OK",
                                                        "Ready to upload to module"}));
        EXPECT_TRUE(loaded_.FlashImage == example) << name;
        EXPECT_EQ(progress_.Maximum(), blocks) << name;
        EXPECT_EQ(loaded_.FileText.has_value(), true);
        EXPECT_TRUE(report_.problem.empty() && report_.warnings.empty());
    }
}

TEST_F(LoadUpdateFile, AnEmptyImagesExportIsTakenWithTheWarningOfItsFlashFile) {
    // A header record and an end record with no data between them: the flash file loads, but with
    // one warning.
    const auto flashFile = dir_.Write("empty.mot", "S0030000FC\nS9030000FC\n");
    ASSERT_TRUE(Load(flashFile)) << report_.problem;
    const std::vector<std::string> warnings = report_.warnings;
    ASSERT_EQ(warnings.size(), 1u);
    // The first line names the opened file and so differs between loads. The rest must be the same
    // for all three files.
    const std::vector<std::string> lines(log_.lines.begin() + 1, log_.lines.end());
    for (const char* name : {"empty.mid", "empty.syx"}) {
        const auto file = dir_.path / name;
        const auto exporter = file.extension() == ".mid" ? &ExportMidiFile : &ExportSysExFile;
        ASSERT_EQ(exporter(loaded_.FlashImage, Utf8FromPath(file), progress_, nullptr),
                  ExportResult::Written);
        // Overwrites the erased image, so that finding ERASED_BYTE everywhere afterwards is the
        // work of the load.
        loaded_.FlashImage.fill(0);
        EXPECT_TRUE(Load(file)) << name << ": " << report_.problem;
        EXPECT_EQ(report_.warnings, warnings) << name;
        EXPECT_EQ(std::vector<std::string>(log_.lines.begin() + 1, log_.lines.end()), lines);
        EXPECT_TRUE(std::all_of(loaded_.FlashImage.begin(), loaded_.FlashImage.end(),
                                [](uint8_t b) { return b == ERASED_BYTE; }));
    }
    // Identify, erase, identify and restart, and no block.
    EXPECT_EQ(std::filesystem::file_size(dir_.path / "empty.mid"), 104u);
}

TEST_F(LoadUpdateFile, ARefusedOneIsCorruptedWithItsReasonAndUnloadsTheEarlierFile) {
    // Something has to be loaded first, or the check that FileText is empty at the end would prove
    // nothing.
    ASSERT_TRUE(Load(EXAMPLE));
    const Bytes bad = Join({START, Program(0x50)});
    const auto file = dir_.Write("bad.syx", std::string(bad.begin(), bad.end()));
    EXPECT_FALSE(Load(file));
    // The log holds just these two lines. The reason goes to the report.
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"Opening " + Utf8FromPath(file), "File is corrupted"}));
    EXPECT_EQ(report_.problem, "event 4 at byte 49: a program-block packet for address 0x000050, "
                               "which is not a multiple of 32");
    EXPECT_FALSE(loaded_.FileText.has_value());
}

TEST_F(LoadUpdateFile, TheWindowsOpenTakesFlashFilesOnly) {
    // The same bytes are accepted as the RawSysEx case above, so it is OpenFlashFile that turns
    // the kind of file down, not a fault in the packets.
    const auto file = dir_.Write("update.syx", std::string(UPDATE.begin(), UPDATE.end()));
    const test::CapturedLog quiet;
    EXPECT_FALSE(OpenFlashFile(loaded_, quiet, Utf8FromPath(file), progress_));
}

}  // namespace
}  // namespace nq480
