/*
 * The constructor always throws, so no object is ever completed and the destructor has nothing to
 * release.
 */
#include "support/NamedPipe.h"

#include <stdexcept>

namespace nq480::platform {

NamedPipe::NamedPipe(std::filesystem::path pipePath, std::chrono::milliseconds)
    : path(std::move(pipePath)) {
    throw std::runtime_error("Windows gives named pipes no file name");
}

NamedPipe::~NamedPipe() = default;

}  // namespace nq480::platform
