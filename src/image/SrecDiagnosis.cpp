#include "image/SrecDiagnosis.h"

#include <algorithm>
#include <cstdio>

namespace nq480 {
namespace {

constexpr std::string_view MODULE_TAKES = "the module takes Motorola S-records (.mot)";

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
    return bytes.find_first_not_of(std::string_view("\r\n\t \0\x1A", 6)) == std::string_view::npos;
}

}  // namespace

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
    place.line = 1 + static_cast<int>(std::ranges::count(before, '\n'));
    place.column = 1 + static_cast<int>(lineStart == std::string_view::npos
                                            ? offset
                                            : offset - lineStart - 1);
    return place;
}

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
            return At(text, at) + ": record type S" + std::string(1, text[at + 1]) +
                   " is refused; a flash file holds S0, S1, S2, S3, S5 and S7 to S9";
        case Stop::ChecksumMismatch:
            return At(text, at) + ": checksum " + Hex(report.checksumRead, 2) +
                   " does not match the record, whose bytes give " + Hex(report.checksumExpected, 2);
        case Stop::EndedInRecord:
            return At(text, at) + ": the text ends inside a record";
        case Stop::TextEnded:
        case Stop::EndRecord:
            break;
    }
    return "the file was accepted";
}

std::vector<std::string> DescribeSurprises(std::string_view text, const SrecReport& report,
                                           const RawFacts& raw) {
    std::vector<std::string> surprises;
    if (report.bytesBeyondFlash > 0) {
        surprises.push_back(std::to_string(report.bytesBeyondFlash) + " data byte" +
                            (report.bytesBeyondFlash == 1 ? "" : "s") + " at 0x" +
                            Hex(report.lowestAddressBeyond, 6) + "-0x" +
                            Hex(report.highestAddressBeyond, 6) + " lie beyond the " +
                            std::to_string(FLASH_SIZE) + "-byte flash and are left out");
    }
    if (report.countRecordValue) {
        surprises.push_back("the S5 record counts " + std::to_string(*report.countRecordValue) +
                            " data records, but the file holds " +
                            std::to_string(report.dataRecordsBeforeCount) + " before it");
    }
    if (report.stop == SrecReport::Stop::TextEnded) {
        const bool atNul = report.position < text.size();
        const bool cutAtCtrlZ = raw.atCtrlZ && raw.textAfter;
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
    return surprises;
}

}  // namespace nq480
