#include "cli/ModuleAdvice.h"

#include "link/Packets.h"

namespace nq480::cli {

std::string NotIdentified(int32_t identifyStatus) {
    if (identifyStatus < 0) return "the module did not answer: check the wiring and the ports";
    if (identifyStatus == STATUS_NOT_COMPATIBLE) {
        return "the module answered as another module (\"This module is not compatible\"): "
               "connect an NQ480, or use the firmware file made for this module";
    }
    return "the module answered \"" +
           std::string(StatusMessage(identifyStatus).value_or("status " +
                                                               std::to_string(identifyStatus))) +
           "\" instead of identifying itself: switch it off and on, then try again";
}

std::string RestartNotAnswered(const std::string& next) {
    return "did not answer the restart request: switch it off and on" +
           (next.empty() ? "" : ", then " + next);
}

}  // namespace nq480::cli
