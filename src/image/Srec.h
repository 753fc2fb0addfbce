#pragma once
// The flash image and the Motorola S-record reader that fills it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace nq480 {

constexpr int32_t FLASH_SIZE = 0x18000;  // 98304 bytes: the module's whole flash
constexpr int32_t BLOCK_SIZE = 32;
constexpr uint8_t ERASED_BYTE = 0xFF;

using Image = std::array<uint8_t, FLASH_SIZE>;
using Block = std::array<uint8_t, BLOCK_SIZE>;

// The value of one character: 0-9 and A-F give 0 to 15, anything else 0xFFFF. Lower case is not
// a digit: the module's files never use it and the reader must refuse what the module would.
int HexDigit(unsigned char ch);

// HexDigit(c1) * 16 + HexDigit(c2), unmasked: above 255 when either is not a digit.
int HexPair(unsigned char c1, unsigned char c2);

// Data bytes of one kind that the reader met: how many, and the lowest and highest address
// among them.
struct ByteSpan {
    int64_t bytes = 0;
    uint32_t lowest = 0;
    uint32_t highest = 0;
    void Add(uint32_t address);
};

// Where and why the reader stopped, and what it met on the way that a user would not expect.
// Filling it changes nothing of what the reader accepts or stores.
struct SrecReport {
    enum class Stop {
        TextEnded,         // the zero byte after a complete record: accepted
        EndRecord,         // an S7, S8 or S9 record: accepted
        NotARecord,        // a record that does not begin with "S"
        RefusedType,       // an S4 or S6 record
        ChecksumMismatch,  // the checksum pair is not the complement of the sum
        EndedInRecord,     // the zero byte inside a record, or after a lone character
    };
    Stop stop = Stop::TextEnded;
    // Offset of the character at which the reader stopped (the zero byte when the text ended).
    std::size_t position = 0;
    uint8_t checksumRead = 0;
    uint8_t checksumExpected = 0;
    // The first character of the refused record that is not an upper-case hex digit, if any:
    // such a pair is read on by the rules, so it is what made the record go wrong.
    std::optional<std::size_t> nonHexPosition;
    // S1, S2 and S3 records read in full.
    int dataRecords = 0;
    // The first S5 record whose count differs from the data records read before it.
    std::optional<uint32_t> countRecordValue;
    int dataRecordsBeforeCount = 0;
    // Data bytes dropped because their address lies at or above FLASH_SIZE.
    ByteSpan beyondFlash;
    // Data bytes for an address an earlier record of the file gave already: the later record's
    // byte is the one stored.
    ByteSpan givenAgain;
};

// Fills `image` from a zero-terminated S-record text. Returns 1 when the text is accepted,
// 0 when it is rejected; a rejection leaves what was stored up to that point. `report`, when
// given, is filled as well.
int ParseSRecords(const char* text, Image& image, SrecReport* report = nullptr);

using BlockStep = std::function<void(int32_t address, const Block& block)>;

// Calls step for every non-blank block of `image` in ascending address order. The step gets
// a copy, so nothing it does reaches the image.
void ForEachBlock(const Image& image, const BlockStep& step);

// Whether `image` has a non-blank block.
bool HasNonBlankBlock(const Image& image);

}  // namespace nq480
