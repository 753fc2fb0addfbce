/*
 * Feeds runs of MIDI bytes, as a port may deliver them, to ForEachSentMessage and checks that it
 * hands back the messages they were sent as. One parameterised test takes each table row as hex
 * text, turns it into bytes and collects the callback's messages as hex again. A last test checks
 * that ReplyStatusOf still finds the reply behind a fragment.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "link/JoinedSysEx.h"
#include "link/Packets.h"

namespace nq480 {
namespace {

using test::Bytes;
using test::Hex;

struct JoinedCase {
    const char* name;
    std::string delivered;
    // Compared as a whole list, so a missing, extra or swapped message fails too. F0 starts a new
    // entry even right after another F0.
    std::vector<std::string> sent;
};

class ForEachSentMessageTest : public testing::TestWithParam<JoinedCase> {};

TEST_P(ForEachSentMessageTest, RestoresTheMessagesAsSent) {
    const JoinedCase& c = GetParam();
    std::vector<std::string> sent;
    ForEachSentMessage(Bytes(c.delivered),
                       [&](std::span<const uint8_t> message) { sent.push_back(Hex(message)); });
    EXPECT_EQ(sent, c.sent);
}

// What RtMidi delivers once a sender broke off a System Exclusive message, and what was sent.
const JoinedCase JOINED_CASES[] = {
    {"WholeReply", "F0 00 1F 2F 01 05 F7", {"F0 00 1F 2F 01 05 F7"}},
    {"ShortMessage", "90 3C 40", {"90 3C 40"}},
    {"FragmentThenReply", "F0 7D 01 F0 00 1F 2F 01 05 F7", {"F0 7D 01", "F0 00 1F 2F 01 05 F7"}},
    {"TwoFragmentsThenReply",
     "F0 F0 7D F0 00 1F 2F 01 02 F7",
     {"F0", "F0 7D", "F0 00 1F 2F 01 02 F7"}},
    // JACK adds short and real-time messages that come meanwhile to the fragment.
    {"FragmentShortMessagesThenReply",
     "F0 7D 01 90 3C 40 FE F0 00 1F 2F 01 0A F7",
     {"F0 7D 01 90 3C 40 FE", "F0 00 1F 2F 01 0A F7"}},
    {"ContinuationWithoutStart", "7D 01 F0 00 1F 2F 01 05 F7", {"7D 01", "F0 00 1F 2F 01 05 F7"}},
    {"FragmentAlone", "F0 7D 01", {"F0 7D 01"}},
};

INSTANTIATE_TEST_SUITE_P(Delivered, ForEachSentMessageTest, testing::ValuesIn(JOINED_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ForEachSentMessage, TheReplyThatEndsAJoinedMessageIsRecognised) {
    std::optional<int8_t> status;
    ForEachSentMessage(Bytes("F0 7D 01 F0 00 1F 2F 01 05 F7"),
                       [&](std::span<const uint8_t> message) {
                           // The callback also runs for the fragment F0 7D 01; a message without a
                           // status leaves the variable alone, and the reply's byte 05 then gives
                           // 5.
                           if (const auto reply = ReplyStatusOf(message)) status = reply;
                       });
    EXPECT_EQ(status, 5);
}

}  // namespace
}  // namespace nq480
