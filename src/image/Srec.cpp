#include "image/Srec.h"

#include <algorithm>
#include <bitset>
#include <cstring>

namespace nq480 {

int HexDigit(unsigned char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return 0xFFFF;
}

int HexPair(unsigned char c1, unsigned char c2) { return HexDigit(c1) * 16 + HexDigit(c2); }

void ByteSpan::Add(uint32_t address) {
    if (bytes++ == 0) {
        lowest = highest = address;
        return;
    }
    lowest = std::min(lowest, address);
    highest = std::max(highest, address);
}

namespace {

enum class ReaderState { Start, Count, Address, Data, Skip, Checksum };

int AddressLength(uint8_t type) {
    switch (type) {
        case 0: case 1: case 5: return 2;
        case 2: return 3;
        case 3: return 4;
        default: return 0;  // the type was not a digit: the next pair is a count again
    }
}

}  // namespace

int ParseSRecords(const char* text, Image& image, SrecReport* report) {
    SrecReport unused;
    SrecReport& seen = report ? *report : unused;
    seen = {};
    image.fill(ERASED_BYTE);
    // The addresses that a record of this file has given a byte for.
    std::bitset<FLASH_SIZE> given;
    auto state = ReaderState::Start;
    uint8_t type = 0;
    uint8_t count = 0;  // wraps: a count of 00 stands for 256 pairs
    uint8_t sum = 0;
    uint32_t address = 0;
    int addressToGo = 0;
    const auto start = reinterpret_cast<const unsigned char*>(text);
    auto pos = start;
    std::optional<std::size_t> recordNonHex;
    const auto stop = [&](SrecReport::Stop why, const unsigned char* at, int result) {
        seen.stop = why;
        seen.position = static_cast<std::size_t>(at - start);
        return result;
    };
    const auto refuseRecord = [&](SrecReport::Stop why, const unsigned char* at) {
        seen.nonHexPosition = recordNonHex;
        return stop(why, at, 0);
    };

    for (;;) {
        // Line feeds may stand only at the start of a pair: between records and between pairs.
        while (*pos == '\n') ++pos;
        if (*pos == 0) {
            if (state == ReaderState::Start) return stop(SrecReport::Stop::TextEnded, pos, 1);
            return refuseRecord(SrecReport::Stop::EndedInRecord, pos);
        }
        const unsigned char c1 = pos[0];
        const unsigned char c2 = pos[1];
        if (c2 == 0) return refuseRecord(SrecReport::Stop::EndedInRecord, pos + 1);
        pos += 2;

        if (--count == 0) state = ReaderState::Checksum;
        const int value = HexPair(c1, c2);
        const auto byte = static_cast<uint8_t>(value);
        if (value > 0xFF && state != ReaderState::Start && !recordNonHex) {
            recordNonHex = static_cast<std::size_t>(pos - start) - (HexDigit(c1) > 0xF ? 2 : 1);
        }

        switch (state) {
            case ReaderState::Start:
                recordNonHex.reset();
                if (c1 != 'S') return stop(SrecReport::Stop::NotARecord, pos - 2, 0);
                type = static_cast<uint8_t>(c2 - '0');
                if (type == 4 || type == 6) return stop(SrecReport::Stop::RefusedType, pos - 2, 0);
                // An end record accepts the file; its start address and anything after are unused.
                if (type == 7 || type == 8 || type == 9) {
                    return stop(SrecReport::Stop::EndRecord, pos - 2, 1);
                }
                state = ReaderState::Count;
                break;
            case ReaderState::Count:
                address = 0;
                count = byte;
                sum = byte;
                addressToGo = AddressLength(type);
                if (addressToGo > 0) state = ReaderState::Address;
                break;
            case ReaderState::Address:
                // The whole value goes in, so a non-hex pair pushes the address out of the image.
                address = address * 256u + static_cast<uint32_t>(value);
                sum += byte;
                if (--addressToGo == 0) {
                    state = (type == 0 || type == 5) ? ReaderState::Skip : ReaderState::Data;
                }
                break;
            case ReaderState::Data:
                sum += byte;
                if (address < static_cast<uint32_t>(FLASH_SIZE)) {
                    image[address] = byte;
                    if (given[address]) seen.givenAgain.Add(address);
                    given[address] = true;
                } else {
                    seen.beyondFlash.Add(address);
                }
                // Data that runs past the top of the address space is dropped like any other
                // byte beyond the flash; wrapping round would put it where the firmware starts.
                address = address == UINT32_MAX ? UINT32_MAX : address + 1;
                break;
            case ReaderState::Skip:
                sum += byte;
                break;
            case ReaderState::Checksum:
                if (byte != static_cast<uint8_t>(sum ^ 0xFF)) {
                    seen.checksumRead = byte;
                    seen.checksumExpected = static_cast<uint8_t>(sum ^ 0xFF);
                    return refuseRecord(SrecReport::Stop::ChecksumMismatch, pos - 2);
                }
                if (type == 1 || type == 2 || type == 3) ++seen.dataRecords;
                // An S5 record's address field holds the number of data records before it.
                if (type == 5 && !seen.countRecordValue &&
                    address != static_cast<uint32_t>(seen.dataRecords)) {
                    seen.countRecordValue = address;
                    seen.dataRecordsBeforeCount = seen.dataRecords;
                }
                state = ReaderState::Start;
                break;
        }
    }
}

void ForEachBlock(const Image& image, const BlockStep& step) {
    Block copy;
    for (int32_t address = 0; address < FLASH_SIZE; address += BLOCK_SIZE) {
        std::memcpy(copy.data(), image.data() + address, BLOCK_SIZE);
        const bool blank =
            std::all_of(copy.begin(), copy.end(), [](uint8_t b) { return b == ERASED_BYTE; });
        if (!blank) step(address, copy);
    }
}

bool HasNonBlankBlock(const Image& image) {
    bool found = false;
    ForEachBlock(image, [&found](int32_t, const Block&) { found = true; });
    return found;
}

}  // namespace nq480
