/*
 * Answers false without asking the system, whatever the account's rights.
 */
#include "platform/User.h"

namespace nq480::platform {

bool RunsAsRoot() { return false; }

}  // namespace nq480::platform
