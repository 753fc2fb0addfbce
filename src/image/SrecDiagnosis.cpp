/*
 * Turns the reader's report, the text it read and the facts of the raw bytes into sentences for a
 * person. A refusal gives one text, the first cause that fits; an accepted file gives a list to
 * which each finding adds its own sentence. Records are not parsed again, except for the end
 * record, whose contents the reader skips and which is checked here. The report's positions index
 * the text directly, so both must come from the same read. No state is kept between calls.
 */
#include "image/SrecDiagnosis.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace nq480 {
namespace {

constexpr std::string_view MODULE_TAKES = "the module takes Motorola S-records (.mot)";

// Pads with zeros to at least `digits` and prints a wider value in full: Hex(0x80000003, 6) gives
// 80000003. A 32-bit value needs eight digits at most, and callers ask for 2 or 6, so the buffer
// suffices.
std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
    return text;
}

std::string CharacterName(unsigned char ch) {
    switch (ch) {
        case ' ': return "a blank";
        case '\t': return "a tab";
        case '\n': return "a line break";
        case 0: return "a NUL byte";
        default: break;
    }
    // Only printable ASCII is quoted. Other control characters and bytes from 0x7F up appear in
    // hex, so a lone byte of a multi-byte character never enters the message.
    if (ch > ' ' && ch < 0x7F) return std::string("'") + static_cast<char>(ch) + "'";
    return "byte 0x" + Hex(ch, 2);
}

std::string At(std::string_view text, std::size_t offset) {
    const TextPlace place = PlaceOf(text, offset);
    return "line " + std::to_string(place.line) + ", column " + std::to_string(place.column);
}

// What a file may carry after its last record without holding anything: line ends, blanks and
// the padding some tools add.
bool OnlyPadding(std::string_view bytes) {
    // The explicit length keeps the NUL and the Ctrl-Z in the set; a view made from the bare
    // literal would end before the NUL. Empty input counts as padding.
    return bytes.find_first_not_of(std::string_view("\r\n\t \0\x1A", 6)) == std::string_view::npos;
}

// "6 data bytes at 0x018000-0x80000003".
std::string Bytes(const ByteSpan& span) {
    return std::to_string(span.bytes) + " data byte" + (span.bytes == 1 ? "" : "s") + " at 0x" +
           Hex(span.lowest, 6) + "-0x" + Hex(span.highest, 6);
}

// What is wrong with the end record that begins at `at`, if anything. The reader takes the file
// at its "S7", "S8" or "S9" and reads no further, so a damaged one is accepted; but a file
// damaged there may be damaged elsewhere too.
std::optional<std::string> EndRecordDamage(std::string_view text, std::size_t at) {
    std::string_view record = text.substr(at);
    // The record runs to the line feed, to a NUL or, with neither, to the end of the text. The
    // length 2 keeps the NUL in the set.
    record = record.substr(0, record.find_first_of(std::string_view("\n\0", 2)));
    // Blanks after the last pair hold nothing.
    record = record.substr(0, record.find_last_not_of(" \t") + 1);
    // This test must come first: HexPair gives a byte only when both characters are digits, and
    // the count and checksum below rely on that.
    for (std::size_t column = 2; column < record.size(); ++column) {
        const auto ch = static_cast<unsigned char>(record[column]);
        if (HexDigit(ch) > 0xF) {
            return At(text, at + column) + ": " + CharacterName(ch) +
                   " where an upper-case hex digit (0-9, A-F) belongs";
        }
    }
    // The subtraction needs the "S" and the type digit to be there, as they are where the reader
    // stopped at an end record. "S9030000FC" has four pairs: the count 03 and the three bytes it
    // announces.
    const std::size_t pairs = (record.size() - 2) / 2;
    if (pairs == 0) return At(text, at) + ": the record is cut short: it has no count";
    const auto count = static_cast<std::size_t>(HexPair(record[2], record[3]));
    // An odd length is damage even when the whole pairs fit the count. "S903000" has two pairs and
    // a lone digit, so it is described as holding 1 and a half of 3 bytes.
    if (record.size() % 2 != 0 || pairs - 1 != count) {
        return At(text, at) + ": its count gives " + std::to_string(count) +
               " bytes after it, but the record holds " +
               (record.size() % 2 != 0 ? std::to_string(pairs - 1) + " and a half"
                                       : std::to_string(pairs - 1)) +
               (pairs - 1 < count ? " (cut short)" : "");
    }
    // The count and the bytes after it are summed modulo 256, leaving out the last pair, which is
    // the checksum. For "S9030000FC" the sum is 03 and its complement FC, so the record is sound.
    uint8_t sum = 0;
    for (std::size_t pair = 0; pair + 1 < pairs; ++pair)
        sum += static_cast<uint8_t>(HexPair(record[2 + 2 * pair], record[3 + 2 * pair]));
    const auto read = static_cast<uint8_t>(HexPair(record[record.size() - 2], record.back()));
    const auto expected = static_cast<uint8_t>(sum ^ 0xFF);
    if (read == expected) return std::nullopt;
    return At(text, at + record.size() - 2) + ": checksum " + Hex(read, 2) +
           " does not match the record, whose bytes give " + Hex(expected, 2);
}

// How many lines after the end record at `at` hold more than padding: records never read.
int LinesAfter(std::string_view text, std::size_t at) {
    // Counting starts on the line after the end record; without a line feed there is no such line.
    const std::size_t lineEnd = text.find('\n', at);
    if (lineEnd == std::string_view::npos) return 0;
    int lines = 0;
    std::size_t start = lineEnd + 1;
    while (start < text.size()) {
        // The minimum turns "not found" into the text's size, so a last line without a line feed
        // still counts and the next start ends the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (!OnlyPadding(text.substr(start, end - start))) ++lines;
        start = end + 1;
    }
    return lines;
}

}  // namespace

// Needs the raw bytes, because a text-mode read that ends at a Ctrl-Z leaves no trace of it in the
// text. Only the first Ctrl-Z matters, and a tail of nothing but padding leaves textAfter false.
RawFacts FactsOf(std::string_view bytes) {
    RawFacts facts;
    facts.nulBytes = bytes.find('\0') != std::string_view::npos;
    const std::size_t ctrlZ = bytes.find('\x1A');
    facts.atCtrlZ = ctrlZ != std::string_view::npos;
    facts.textAfter = facts.atCtrlZ && !OnlyPadding(bytes.substr(ctrlZ + 1));
    return facts;
}

TextPlace PlaceOf(std::string_view text, std::size_t offset) {
    const std::string_view before = text.substr(0, std::min(offset, text.size()));
    const std::size_t lineStart = before.rfind('\n');
    TextPlace place;
    place.line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
    place.column = 1 + static_cast<int>(lineStart == std::string_view::npos
                                            ? offset
                                            : offset - lineStart - 1);
    return place;
}

// The order of the tests picks the message. Causes that concern the whole file come first, then a
// character that is not a digit, since the pair it spoils may otherwise show only as a checksum
// mismatch.
std::string DescribeRefusal(std::string_view text, const SrecReport& report, const RawFacts& raw) {
    const std::size_t first = text.find_first_not_of('\n');
    if (first != std::string_view::npos && text[first] == ':') {
        return "this looks like an Intel HEX file; " + std::string(MODULE_TAKES);
    }
    if (raw.nulBytes) {
        return "this looks like a binary file, not S-record text; " + std::string(MODULE_TAKES);
    }
    const std::size_t at = report.position;
    if (report.nonHexPosition) {
        const auto ch = static_cast<unsigned char>(text[*report.nonHexPosition]);
        return At(text, *report.nonHexPosition) + ": " + CharacterName(ch) +
               " where an upper-case hex digit (0-9, A-F) belongs";
    }
    using Stop = SrecReport::Stop;
    switch (report.stop) {
        case Stop::NotARecord:
            return At(text, at) + ": a record must begin with \"S\", not " +
                   CharacterName(static_cast<unsigned char>(text[at]));
        case Stop::RefusedType:
            // The position must be that of the record's "S" here, as the type is taken from the
            // character after it.
            return At(text, at) + ": record type S" + std::string(1, text[at + 1]) +
                   " is refused; a flash file holds S0, S1, S2, S3, S5 and S7 to S9";
        case Stop::ChecksumMismatch:
            return At(text, at) + ": checksum " + Hex(report.checksumRead, 2) +
                   " does not match the record, whose bytes give " + Hex(report.checksumExpected, 2);
        case Stop::EndedInRecord:
            // The position may equal the text's size here, so no character is read at it.
            return At(text, at) + ": the text ends inside a record";
        case Stop::TextEnded:
        case Stop::EndRecord:
            break;
    }
    return "the file was accepted";
}

std::vector<std::string> DescribeSurprises(std::string_view text, const SrecReport& report,
                                           const RawFacts& raw, const Image& image) {
    std::vector<std::string> surprises;
    if (report.beyondFlash.bytes > 0) {
        surprises.push_back(Bytes(report.beyondFlash) + " lie beyond the " +
                            std::to_string(FLASH_SIZE) + "-byte flash and are left out");
    }
    if (report.givenAgain.bytes > 0) {
        surprises.push_back(Bytes(report.givenAgain) +
                            " are given by more than one record: the later record's are loaded");
    }
    if (report.countRecordValue) {
        surprises.push_back("the S5 record counts " + std::to_string(*report.countRecordValue) +
                            " data records, but the file holds " +
                            std::to_string(report.dataRecordsBeforeCount) + " before it");
    }
    if (report.stop == SrecReport::Stop::EndRecord) {
        const int line = PlaceOf(text, report.position).line;
        if (const auto damage = EndRecordDamage(text, report.position))
            surprises.push_back("the end record is damaged (" + *damage + ")");
        // Separate from the damage test: one file can give both sentences.
        if (const int after = LinesAfter(text, report.position); after > 0) {
            surprises.push_back(std::to_string(after) + (after == 1 ? " record" : " records") +
                                " after the end record on line " + std::to_string(line) +
                                (after == 1 ? " was" : " were") + " not read");
        }
    }
    if (report.stop == SrecReport::Stop::TextEnded) {
        // The reader stops at the first NUL, so a position short of the text's size means a NUL
        // inside the file; otherwise the text simply ran out.
        const bool atNul = report.position < text.size();
        const bool cutAtCtrlZ = raw.atCtrlZ && raw.textAfter;
        // A NUL with only padding behind it gets the plain message about the missing end record,
        // unless a Ctrl-Z also cut off real text.
        if (atNul && (cutAtCtrlZ || !OnlyPadding(text.substr(report.position + 1)))) {
            surprises.push_back("the text ends at a NUL byte (" + At(text, report.position) +
                                ") before any end record (S7, S8 or S9); the rest of the file "
                                "was never read");
        } else if (!atNul && cutAtCtrlZ) {
            surprises.push_back("the text ends at a Ctrl-Z (" + At(text, report.position) +
                                ") before any end record (S7, S8 or S9); the rest of the file "
                                "was never read");
        } else {
            surprises.push_back("the file has no end record (S7, S8 or S9), so it may have been "
                                "cut short");
        }
    }
    // Asks the image, not the number of data records: records can be read in full and still store
    // nothing, as when their addresses lie beyond the flash.
    if (const auto empty = DescribeEmptyImage(image)) surprises.push_back(*empty);
    return surprises;
}

std::optional<std::string> DescribeEmptyImage(const Image& image) {
    if (HasNonBlankBlock(image)) return std::nullopt;
    return "the file holds no data: not one block of the flash is written, so there is nothing "
           "to program";
}

}  // namespace nq480
