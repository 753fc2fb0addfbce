#include "update/Update.h"

#include <string>


namespace nq480 {
namespace {

// A module that fails to verify a block this many times in a row fails the run.
constexpr int VERIFY_ATTEMPTS = 6;
// How many times the blocks are compared again after answers of a verify pass came into doubt.
// Each time the link waits longer for copies; a module whose answers are still in doubt after
// that fails the pass rather than pass on answers that may be copies.
constexpr int CONFIRMING_WALKS = 3;

void BeginRun(const StatusLog& log) {
    // Two empty lines keep one run's lines apart from the last one's.
    log.AddStatusLine("");
    log.AddStatusLine("");
}

bool ModuleIdentified(const StatusLog& log, PROGLOW& link) {
    log.AddStatusLine("Checking for hardware: " + std::string(IDENTIFICATION_TEXT));
    if (link.Identify(IDENTIFICATION_TEXT)) return true;
    log.AddStatusLine("Unable to find the module");
    log.AddStatusLine("Check wiring and port configuration");
    return false;
}

// The part of a Program or verify run after the module has identified itself: the passes over
// the image. The caller restarts the module whatever this returns.
class BlockRun {
public:
    BlockRun(UpdateSession& session, Progress& progress, RunObserver& observer)
        : image_(session.file.FlashImage),
          log_(session.log),
          stop_(session.stop),
          link_(*session.Link()),
          progress_(progress),
          observer_(observer) {
        ForEachBlock(image_, [this](int32_t, const Block&) { ++total_; });
    }

    // Program: erase, program every block, verify every block. True when every block verified.
    bool EraseProgramAndVerify() {
        if (StopNow()) return Aborted();
        stage_ = RunStage::Erasing;
        log_.AddStatusLine("Erasing module");
        if (!link_.Erase()) return Aborted();

        stage_ = RunStage::Programming;
        log_.AddStatusLine("Programming...");
        StartPass(Pass::Program);
        ForEachBlock(image_, [this](int32_t address, const Block& block) {
            ProgramBlockStep(address, block);
        });
        if (AbortFlag || StopNow()) return Aborted();

        progress_.SetPosition(0);
        stage_ = RunStage::Verifying;
        log_.AddStatusLine("Verifying data");
        StartPass(Pass::Verify);
        const int doubted = link_.DoubtedAnswers();
        ForEachBlock(image_, [this](int32_t address, const Block& block) {
            VerifyBlockStep(address, block);
        });
        if (!AbortFlag) ConfirmAnswersInDoubt(doubted);
        // A stop in this pass ends it as a block that failed to verify does.
        if (AbortFlag) {
            log_.AddStatusLine("Verify failed");
            log_.AddStatusLine("Attempting to recover..");
            return false;
        }
        stage_ = RunStage::Completed;
        log_.AddStatusLine("Programming completed successfully");
        return true;
    }

    // Verify alone: every block is compared, also after one differs, while the module answers.
    // A block that gets no reply to any of its attempts means the module has stopped answering:
    // every later block would cost as many time limits and compare nothing, so the run ends
    // there. True when all verified.
    bool VerifyEveryBlock() {
        if (StopNow()) return false;
        stage_ = RunStage::Verifying;
        log_.AddStatusLine("Verifying data");
        StartPass(Pass::Verify);
        const int doubted = link_.DoubtedAnswers();
        bool differs = false;
        ForEachBlock(image_, [this, &differs](int32_t address, const Block& block) {
            ++number_;
            if (stopped_ || unanswered_) return;
            differs = !VerifiedWithRetries(address, block) || differs;
            if (!stopped_ && !unanswered_) progress_.Advance();
        });
        if (stopped_ || differs) return false;
        ConfirmAnswersInDoubt(doubted);
        if (AbortFlag) return false;
        stage_ = RunStage::Completed;
        return true;
    }

    RunStage Stage() const { return stage_; }
    bool Stopped() const { return stopped_; }

private:
    void StartPass(Pass pass) {
        AbortFlag = false;
        pass_ = pass;
        number_ = 0;
        observer_.PassStarted(pass);
    }

    // A block costs at most two program requests and one verify. A block the module finds
    // already programmed is verified instead; a block that fails both attempts still moves the
    // bar, one whose verify fails does not.
    void ProgramBlockStep(int32_t address, const Block& block) {
        ++number_;
        if (AbortFlag || StopNow()) return;
        int32_t status = link_.ProgramBlock(address, block);
        if (!Programmed(status)) {
            if (StopNow()) return;
            observer_.Retried();
            status = link_.ProgramBlock(address, block);
            if (!Programmed(status)) {
                Failed(address, status, 2);
                progress_.Advance();
                return;
            }
        }
        if (status == STATUS_ALREADY_PROGRAMMED) {
            if (StopNow()) return;
            status = link_.VerifyBlock(address, block);
            if (!CleanAnswer(status, STATUS_VERIFIED)) {
                Failed(address, status, 1);
                return;
            }
        }
        progress_.Advance();
    }

    // Whether the link's last answer was `success`, and the only reply that came for it so far.
    // An answer in doubt may be a copy of an earlier one: it counts as a failed attempt, and the
    // attempt is made again.
    bool CleanAnswer(int32_t status, int32_t success) const {
        return status == success && !link_.LastAnswerInDoubt();
    }

    bool Programmed(int32_t status) const {
        return CleanAnswer(status, STATUS_PROGRAMMED) ||
               CleanAnswer(status, STATUS_ALREADY_PROGRAMMED);
    }

    // Answers of the verify pass that came into doubt after they were taken (the reply they
    // hid came later) leave the pass unproven: every block is compared again, with the link
    // now waiting for copies before each request, and the bar where it is.
    void ConfirmAnswersInDoubt(int doubtedBefore) {
        for (int walk = 0; walk <= CONFIRMING_WALKS; ++walk) {
            link_.Settle();
            const int doubted = link_.DoubtedAnswers();
            if (doubted == doubtedBefore || AbortFlag) return;
            if (walk == CONFIRMING_WALKS) {
                AbortFlag = true;
                return;
            }
            doubtedBefore = doubted;
            number_ = 0;
            ForEachBlock(image_, [this](int32_t address, const Block& block) {
                ++number_;
                if (AbortFlag || StopNow()) return;
                observer_.Retried();
                VerifiedWithRetries(address, block);
            });
        }
    }

    void VerifyBlockStep(int32_t address, const Block& block) {
        ++number_;
        if (AbortFlag) return;
        VerifiedWithRetries(address, block);
        if (!stopped_) progress_.Advance();
    }

    // Up to VERIFY_ATTEMPTS verify requests for one block, until one answers "Verified OK". A
    // block that never does is reported with the last answer it got, and fails the pass; a stop
    // ends the attempts quietly.
    bool VerifiedWithRetries(int32_t address, const Block& block) {
        int32_t answer = NO_REPLY;
        for (int attempt = 0; attempt < VERIFY_ATTEMPTS; ++attempt) {
            if (StopNow()) return false;
            if (attempt > 0) observer_.Retried();
            const int32_t status = link_.VerifyBlock(address, block);
            if (CleanAnswer(status, STATUS_VERIFIED)) return true;
            if (status != NO_REPLY) answer = status;
        }
        unanswered_ = answer == NO_REPLY;
        Failed(address, answer, VERIFY_ATTEMPTS);
        return false;
    }

    void Failed(int32_t address, int32_t status, int attempts) {
        AbortFlag = true;
        observer_.BlockFailed({.pass = pass_,
                               .address = address,
                               .number = number_,
                               .total = total_,
                               .status = status,
                               .attempts = attempts});
    }

    // A stop ends the pass like a failed block: the later blocks are visited, nothing is sent.
    bool StopNow() {
        if (!stop_.Requested()) return false;
        stopped_ = true;
        AbortFlag = true;
        return true;
    }

    bool Aborted() const {
        log_.AddStatusLine("Programming aborted");
        log_.AddStatusLine("Attempting to recover..");
        return false;
    }

    const Image& image_;
    const StatusLog& log_;
    const StopToken& stop_;
    PROGLOW& link_;
    Progress& progress_;
    RunObserver& observer_;
    // Set by the first failed block of a pass; every later step of the pass then does nothing.
    bool AbortFlag = false;
    bool stopped_ = false;
    bool unanswered_ = false;  // a block got no reply to any of its verify requests
    RunStage stage_ = RunStage::Identified;
    Pass pass_ = Pass::Program;
    int number_ = 0;  // the block in hand, counted from 1 in each pass
    int total_ = 0;
};

// Holds the session's link for a run, and spends the session's stop request when it ends.
class RunScope {
public:
    explicit RunScope(UpdateSession& session)
        : stop_(session.stop), reservation_(*session.Link()) {}
    ~RunScope() { stop_.Clear(); }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;
    explicit operator bool() const { return static_cast<bool>(reservation_); }

private:
    StopToken& stop_;
    LinkReservation reservation_;
};

// Runs `pass` over the blocks of a module that has identified itself, and then always tells
// the module to restart, so it does not stay in its loader after a failed run.
UpdateResult RunOnIdentifiedModule(UpdateSession& session, Progress& progress,
                                   RunObserver& watcher, bool (BlockRun::*pass)()) {
    BlockRun run(session, progress, watcher);
    const bool succeeded = (run.*pass)();
    watcher.Restarting(run.Stage());
    session.Link()->Restart();
    watcher.RunEnded(run.Stage(), run.Stopped());
    return succeeded ? UpdateResult::Succeeded : UpdateResult::Failed;
}

}  // namespace

UpdateResult CheckConnection(UpdateSession& session) {
    if (!session.Link()) return UpdateResult::Failed;
    const RunScope scope(session);
    if (!scope) return UpdateResult::AlreadyRunning;
    if (session.stop.Requested()) return UpdateResult::Stopped;
    BeginRun(session.log);
    return ModuleIdentified(session.log, *session.Link()) ? UpdateResult::Succeeded
                                                          : UpdateResult::Failed;
}

UpdateResult RunProgramming(UpdateSession& session, Progress& progress,
                            const std::function<bool()>& openFileWhenNoneLoaded,
                            RunObserver* observer, EmptyImage emptyImage) {
    if (!session.Link()) return UpdateResult::Failed;
    const RunScope scope(session);
    if (!scope) return UpdateResult::AlreadyRunning;
    RunObserver unobserved;
    RunObserver& watcher = observer ? *observer : unobserved;

    // A stop before the run has begun leaves it unbegun: nothing logged, nothing sent. Once
    // begun, it goes on to the identify, and a stop then ends it as a failure at that point.
    if (session.stop.Requested()) {
        watcher.RunEnded(RunStage::NotIdentified, true);
        return UpdateResult::Failed;
    }
    BeginRun(session.log);
    progress.SetPosition(0);
    const LoadedFile& file = session.file;
    if (!file.FileText) {
        const bool opened = openFileWhenNoneLoaded && openFileWhenNoneLoaded();
        if (!opened || !file.FileText) return UpdateResult::NoFileLoaded;
    }
    if (emptyImage == EmptyImage::Refuse && !HasNonBlankBlock(file.FlashImage))
        return UpdateResult::NothingToProgram;
    PROGLOW& link = *session.Link();
    link.PumpPendingEvents();

    if (!ModuleIdentified(session.log, link)) {
        watcher.RunEnded(RunStage::NotIdentified, false);
        return UpdateResult::Failed;
    }
    return RunOnIdentifiedModule(session, progress, watcher, &BlockRun::EraseProgramAndVerify);
}

UpdateResult RunVerify(UpdateSession& session, Progress& progress, RunObserver* observer) {
    if (!session.Link()) return UpdateResult::Failed;
    const RunScope scope(session);
    if (!scope) return UpdateResult::AlreadyRunning;
    RunObserver unobserved;
    RunObserver& watcher = observer ? *observer : unobserved;

    if (session.stop.Requested()) {
        watcher.RunEnded(RunStage::NotIdentified, true);
        return UpdateResult::Failed;
    }
    BeginRun(session.log);
    progress.SetPosition(0);
    const LoadedFile& file = session.file;
    if (!file.FileText) return UpdateResult::NoFileLoaded;
    if (!ModuleIdentified(session.log, *session.Link())) {
        watcher.RunEnded(RunStage::NotIdentified, false);
        return UpdateResult::Failed;
    }
    return RunOnIdentifiedModule(session, progress, watcher, &BlockRun::VerifyEveryBlock);
}

}  // namespace nq480
