#pragma once
// What the reader's report means to a person: where and why a flash file was refused, and what
// in an accepted one the user would not expect. The status log keeps its fixed lines; these
// texts are for the places beside it (the command line's stderr).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/Srec.h"

namespace nq480 {

// Line and column (both from 1) of the byte at `offset` in `text`.
struct TextPlace {
    int line = 1;
    int column = 1;
};
TextPlace PlaceOf(std::string_view text, std::size_t offset);

// What the file's own bytes show that its text, as the text-mode read delivers it, hides: where
// the read ended it (at a Ctrl-Z, and whether more than line ends and padding stands behind it),
// and whether it holds NUL bytes, as binary files do; the text holds none that the bytes do not.
struct RawFacts {
    bool atCtrlZ = false;
    bool textAfter = false;
    bool nulBytes = false;
};
RawFacts FactsOf(std::string_view bytes);

// Why the reader refused `text`, the bytes the text-mode read delivered (NUL bytes included;
// the reader stops at the first). A file that is plainly of another kind is named as such.
std::string DescribeRefusal(std::string_view text, const SrecReport& report, const RawFacts& raw);

// What in an accepted `text` the user would not expect: data beyond the flash, bytes that more
// than one record gives (the later record's are loaded), no end record, an S5 count that does
// not fit, text ended early by a NUL byte or a Ctrl-Z, a damaged end record, records after the
// end record, and an `image` (as the reader left it) without a single non-blank block. Empty
// when nothing is.
std::vector<std::string> DescribeSurprises(std::string_view text, const SrecReport& report,
                                           const RawFacts& raw, const Image& image);

// What an `image` without a single non-blank block would surprise with, from a flash file or an
// update file alike; nothing for one that has a block.
std::optional<std::string> DescribeEmptyImage(const Image& image);

}  // namespace nq480
