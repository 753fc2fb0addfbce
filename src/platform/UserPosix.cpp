/*
 * Asks for the effective user id, the one permission checks use.
 */
#include "platform/User.h"

#include <unistd.h>

namespace nq480::platform {

bool RunsAsRoot() { return geteuid() == 0; }

}  // namespace nq480::platform
