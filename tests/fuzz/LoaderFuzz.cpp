// Loads any bytes as a flash file, as the Open command does, and holds the outcome against the
// reader's rules. The rules are stated here a second time, record by record rather than as the
// reader's state machine, so that a fault in one shows as a disagreement with the other.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "TestSupport.h"
#include "core/Progress.h"
#include "image/FlashFile.h"
#include "image/Srec.h"

namespace nq480::fuzz {
namespace {

struct Outcome {
    bool accepted = false;
    Image image;
};

// The pairs of a text: line feeds only before a pair, the text ends at its first zero byte, and
// a last character without a partner ends it as well.
class Pairs {
  public:
    explicit Pairs(std::string_view text) : text_(text.substr(0, text.find('\0'))) {}

    struct Pair {
        unsigned char c1, c2;
        int value;  // unmasked: above 255 when a character is no upper-case hex digit
        uint8_t Byte() const { return static_cast<uint8_t>(value); }
    };

    std::optional<Pair> Next() {
        while (at_ < text_.size() && text_[at_] == '\n') ++at_;
        if (at_ + 1 >= text_.size()) {
            dangling_ = at_ < text_.size();
            return std::nullopt;
        }
        Pair pair{static_cast<unsigned char>(text_[at_]),
                  static_cast<unsigned char>(text_[at_ + 1]), 0};
        pair.value = Digit(pair.c1) * 16 + Digit(pair.c2);
        at_ += 2;
        return pair;
    }
    // After Next() gave nothing: whether the text ended cleanly, with no half pair.
    bool EndedCleanly() const { return !dangling_; }

  private:
    static int Digit(unsigned char ch) {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        return 0xFFFF;
    }

    std::string_view text_;
    size_t at_ = 0;
    bool dangling_ = false;
};

Outcome ReadByTheRules(std::string_view text) {
    Outcome out;
    out.image.fill(ERASED_BYTE);
    Pairs pairs(text);
    const auto rejected = [&] {
        out.accepted = false;
        return out;
    };
    for (;;) {
        const auto start = pairs.Next();
        if (!start) {
            out.accepted = pairs.EndedCleanly();  // between records
            return out;
        }
        if (start->c1 != 'S') return rejected();
        const auto type = static_cast<uint8_t>(start->c2 - '0');
        if (type == 4 || type == 6) return rejected();
        if (type == 7 || type == 8 || type == 9) {
            out.accepted = true;
            return out;
        }
        auto count = pairs.Next();
        if (!count) return rejected();
        uint8_t sum = count->Byte();

        if (type != 0 && type != 1 && type != 2 && type != 3 && type != 5) {
            // A type that is no digit has no address: every pair is a new count, until the pair
            // after a count of 01, which is the checksum.
            while (count->Byte() != 1) {
                count = pairs.Next();
                if (!count) return rejected();
                sum = count->Byte();
            }
        } else {
            // The count covers the address, the data and the checksum; 00 stands for 256.
            const int covered = count->Byte() == 0 ? 256 : count->Byte();
            const int addressPairs = type == 2 ? 3 : type == 3 ? 4 : 2;
            uint32_t address = 0;
            for (int k = 1; k < covered; ++k) {
                const auto pair = pairs.Next();
                if (!pair) return rejected();
                sum += pair->Byte();
                if (k <= addressPairs) {
                    address = address * 256u + static_cast<uint32_t>(pair->value);
                } else if (type != 0 && type != 5) {
                    // Nothing lands past the end of the image, nor past the end of the 32-bit
                    // address space: data there does not come round to address 0.
                    const uint64_t at =
                        uint64_t{address} + static_cast<uint64_t>(k - addressPairs - 1);
                    if (at < static_cast<uint64_t>(FLASH_SIZE)) out.image[at] = pair->Byte();
                }
            }
        }
        const auto checksum = pairs.Next();
        if (!checksum || checksum->Byte() != static_cast<uint8_t>(~sum)) return rejected();
    }
}

// What a text-mode read delivers: nothing from the first Ctrl-Z on, no carriage returns.
std::string TextModeRead(std::string_view bytes) {
    std::string text;
    for (const char ch : bytes.substr(0, bytes.find('\x1A')))
        if (ch != '\r') text += ch;
    return text;
}

}  // namespace
}  // namespace nq480::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nq480;
    using namespace nq480::fuzz;
    static const test::TempDir folder;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto file = folder.Write("flash.mot", bytes);

    LoadedFile into;
    CountingProgress progress;
    const test::CapturedLog log;
    const bool loaded = OpenFlashFile(into, log, file.string(), progress);

    const std::string text = TextModeRead(bytes);
    const std::string opening = "Opening " + file.string();
    Check(progress.Position() == 0, "the bar stands at 0 after loading");
    if (text.empty()) {
        Check(!loaded && !into.FileText, "a file with no text is not loaded");
        Check(log.lines == std::vector<std::string>{opening, "File read error"},
              "a file with no text logs \"File read error\"");
        return 0;
    }
    const Outcome expected = ReadByTheRules(text);
    Check(into.FlashImage == expected.image, "the image holds what the rules store, and only that");
    if (!expected.accepted) {
        Check(!loaded && !into.FileText, "a rejected file is not loaded");
        Check(log.lines == std::vector<std::string>{opening, "File is corrupted"},
              "a rejected file logs \"File is corrupted\"");
        return 0;
    }
    Check(loaded && into.FileText == text, "an accepted file is loaded with its text-mode text");
    Check(log.lines == std::vector<std::string>{opening, "File is OK", "Ready to upload to module"},
          "an accepted file logs \"File is OK\"");
    Check(progress.Maximum() == NonBlankBlocks(expected.image),
          "the bar's maximum is the number of non-blank blocks");
    return 0;
}
