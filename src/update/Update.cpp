#include "update/Update.h"

#include <atomic>
#include <string>

#include "core/StatusLog.h"
#include "image/Srec.h"

namespace nq480 {
namespace {

// Lock-free, so a signal handler may set it.
std::atomic<bool> StopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// A module that fails to verify a block this many times in a row fails the run.
constexpr int VERIFY_ATTEMPTS = 6;

void BeginRun() {
    // Two empty lines keep one run's lines apart from the last one's.
    AddStatusLine("");
    AddStatusLine("");
}

bool ModuleIdentified(PROGLOW& link) {
    AddStatusLine("Checking for hardware: " + std::string(IDENTIFICATION_TEXT));
    if (link.Identify(IDENTIFICATION_TEXT)) return true;
    AddStatusLine("Unable to find the module");
    AddStatusLine("Check wiring and port configuration");
    return false;
}

// The part of a Program run after the module has identified itself: erase and the two passes
// over the image. The caller restarts the module whatever this returns.
class ProgrammingRun {
public:
    ProgrammingRun(PROGLOW& link, Progress& progress) : link_(link), progress_(progress) {}

    // True when every block verified.
    bool EraseProgramAndVerify() {
        if (StopNow()) return Aborted();
        AddStatusLine("Erasing module");
        if (!link_.Erase()) return Aborted();

        AbortFlag = false;
        AddStatusLine("Programming...");
        ForEachBlock(
            [this](int32_t address, const Block& block) { ProgramBlockStep(address, block); });
        if (AbortFlag || StopNow()) return Aborted();

        progress_.SetPosition(0);
        AddStatusLine("Verifying data");
        AbortFlag = false;
        ForEachBlock(
            [this](int32_t address, const Block& block) { VerifyBlockStep(address, block); });
        if (stopped_) return Aborted();
        if (AbortFlag) {
            AddStatusLine("Verify failed");
            AddStatusLine("Attempting to recover..");
            return false;
        }
        AddStatusLine("Programming completed successfully");
        return true;
    }

private:
    // A block costs at most two program requests and one verify. A block the module finds
    // already programmed is verified instead; a block that fails both attempts still moves the
    // bar, one whose verify fails does not.
    void ProgramBlockStep(int32_t address, const Block& block) {
        if (AbortFlag || StopNow()) return;
        int32_t status = link_.ProgramBlock(address, block);
        if (status != STATUS_PROGRAMMED && status != STATUS_ALREADY_PROGRAMMED) {
            if (StopNow()) return;
            status = link_.ProgramBlock(address, block);
            if (status != STATUS_PROGRAMMED && status != STATUS_ALREADY_PROGRAMMED) {
                AbortFlag = true;
                progress_.Advance();
                return;
            }
        }
        if (status == STATUS_ALREADY_PROGRAMMED) {
            if (StopNow()) return;
            if (link_.VerifyBlock(address, block) != STATUS_VERIFIED) {
                AbortFlag = true;
                return;
            }
        }
        progress_.Advance();
    }

    void VerifyBlockStep(int32_t address, const Block& block) {
        if (AbortFlag) return;
        bool verified = false;
        for (int attempt = 0; attempt < VERIFY_ATTEMPTS && !verified; ++attempt) {
            if (StopNow()) return;
            verified = link_.VerifyBlock(address, block) == STATUS_VERIFIED;
        }
        if (!verified) AbortFlag = true;
        progress_.Advance();
    }

    // A stop ends the pass like a failed block: the later blocks are visited, nothing is sent.
    bool StopNow() {
        if (!StopRequested) return false;
        stopped_ = true;
        AbortFlag = true;
        return true;
    }

    static bool Aborted() {
        AddStatusLine("Programming aborted");
        AddStatusLine("Attempting to recover..");
        return false;
    }

    PROGLOW& link_;
    Progress& progress_;
    // Set by the first failed block of a pass; every later step of the pass then does nothing.
    bool AbortFlag = false;
    bool stopped_ = false;
};

}  // namespace

UpdateResult CheckConnection(PROGLOW& link) {
    const LinkReservation reservation(link);
    if (!reservation) return UpdateResult::AlreadyRunning;
    BeginRun();
    return ModuleIdentified(link) ? UpdateResult::Succeeded : UpdateResult::Failed;
}

UpdateResult RunProgramming(PROGLOW& link, Progress& progress,
                            const std::function<bool()>& openFileWhenNoneLoaded) {
    const LinkReservation reservation(link);
    if (!reservation) return UpdateResult::AlreadyRunning;
    // The request is spent by the run it stopped, however the run ends.
    struct SpendStopRequest {
        ~SpendStopRequest() { StopRequested = false; }
    } spend;

    BeginRun();
    progress.SetPosition(0);
    if (!FileText) {
        const bool opened = openFileWhenNoneLoaded && openFileWhenNoneLoaded();
        if (!opened || !FileText) return UpdateResult::NoFileLoaded;
    }
    link.PumpPendingEvents();

    if (StopRequested) {
        AddStatusLine("Programming aborted");
        return UpdateResult::Failed;
    }
    if (!ModuleIdentified(link)) return UpdateResult::Failed;
    const bool completed = ProgrammingRun(link, progress).EraseProgramAndVerify();
    // Once the module has identified itself it is always told to restart, so it does not stay
    // in its loader after a failed run.
    link.Restart();
    return completed ? UpdateResult::Succeeded : UpdateResult::Failed;
}

void RequestStop() { StopRequested = true; }

}  // namespace nq480
