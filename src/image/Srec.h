#pragma once
// The flash image and the Motorola S-record reader that fills it.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace nq480 {

constexpr int32_t FLASH_SIZE = 0x18000;  // 98304 bytes: the module's whole flash
constexpr int32_t BLOCK_SIZE = 32;
constexpr uint8_t ERASED_BYTE = 0xFF;

using Image = std::array<uint8_t, FLASH_SIZE>;
using Block = std::array<uint8_t, BLOCK_SIZE>;

// The program's one flash image; 0xFF means erased. Meaningful only while FileText holds a file.
extern Image FlashImage;

// The text of the loaded flash file, as the text-mode read delivered it; empty when no file is
// loaded. Only the load operation sets and clears it.
extern std::optional<std::string> FileText;

// The value of one character: 0-9 and A-F give 0 to 15, anything else 0xFFFF. Lower case is not
// a digit: the module's files never use it and the reader must refuse what the module would.
int HexDigit(unsigned char ch);

// HexDigit(c1) * 16 + HexDigit(c2), unmasked: above 255 when either is not a digit.
int HexPair(unsigned char c1, unsigned char c2);

// Fills FlashImage from a zero-terminated S-record text. Returns 1 when the text is accepted,
// 0 when it is rejected; a rejection leaves what was stored up to that point.
int ParseSRecords(const char* text);

using BlockStep = std::function<void(int32_t address, const Block& block)>;

// Calls step for every non-blank block of FlashImage in ascending address order. The step gets
// a copy, so nothing it does reaches the image.
void ForEachBlock(const BlockStep& step);

}  // namespace nq480
