/*
 * Makes a FIFO and starts a thread that waits out the patience, then tries the writing end about
 * every 20 ms to free blocked readers.
 */
#include "support/NamedPipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace nq480::platform {

NamedPipe::NamedPipe(std::filesystem::path pipePath, std::chrono::milliseconds patience)
    : path(std::move(pipePath)) {
    // Fails if the path exists. The throw comes before the thread starts, and the destructor does
    // not run, so an existing file is left alone.
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
    releaser_ = std::jthread([this, patience](std::stop_token stop) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Releases every reader that arrives from then on; without one the open fails at once.
        while (!stop.stop_requested()) {
            const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                heldAReader_ = true;
                close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

NamedPipe::~NamedPipe() {
    releaser_.request_stop();
    // The thread uses path and heldAReader_, so it must end before the file and the members go.
    releaser_.join();
    std::error_code error;
    std::filesystem::remove(path, error);
}

}  // namespace nq480::platform
