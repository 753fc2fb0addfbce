#include "app/DisclaimerText.h"

namespace nq480 {

// Every space counts, trailing ones included.
const std::array<std::string_view, 16> DisclaimerLines{
    " ",
    " ",
    " ",
    "",
    "",
    " ",
    "",
    "",
    "While all care has been taken to make updating  as ",
    "safe as possible it is possible for the updating process ",
    "to leave your module in an unuseable state.",
    "If this happens the module can be updated by ",
    "returning it ",
    "to the manufacturer. While there is no charge for this ",
    "service you will have to pay all postage costs.",
    " ",
};

}  // namespace nq480
