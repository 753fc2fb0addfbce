// The page's commands: what its buttons, its file input and its port choices call, each a thin
// translation into a call of the core, as the window's slots are. The page calls nq480_check,
// nq480_program and nq480_verify as asynchronous calls (they wait for the module); everything
// else returns at once, nq480_stop included, so Stop works while a run waits.
#include <emscripten.h>

#include <memory>
#include <optional>
#include <string>

#include "app/DisclaimerText.h"
#include "app/Instructions.h"
#include "update/ModuleAdvice.h"
#include "core/StatusLog.h"
#include "export/FlashOrUpdateFile.h"
#include "export/UpdateExport.h"
#include "image/FlashFile.h"
#include "link/Programmer.h"
#include "link/RememberedPort.h"
#include "ports/WebMidiSystem.h"
#include "update/Update.h"
#include "web/AsyncifyPump.h"
#include "web/BrowserSettings.h"
#include "web/PortDefaults.h"

namespace nq480::web {
namespace {

// clang-format off
EM_JS(void, page_status_line, (const char* line), { Module.onStatusLine(UTF8ToString(line)); });
EM_JS(void, page_progress, (int position, int maximum), { Module.onProgress(position, maximum); });
// What the command line says on stderr beside the status lines: why a file was refused, what
// in a loaded one is unexpected, why a save failed.
EM_JS(void, page_note, (const char* kind, const char* text), {
    Module.onNote(UTF8ToString(kind), UTF8ToString(text));
});
// clang-format on

void Note(const char* kind, const std::string& text) { page_note(kind, text.c_str()); }

// The page's bar: the core's values, shown by the page as they change.
class PageProgress final : public Progress {
public:
    int Maximum() const override { return maximum_; }
    void SetMaximum(int maximum) override {
        maximum_ = maximum;
        page_progress(position_, maximum_);
    }
    int Position() const override { return position_; }
    void SetPosition(int position) override {
        position_ = position;
        page_progress(position_, maximum_);
    }

private:
    int maximum_ = 100;
    int position_ = 0;
};

// What the page shows of a Program or Verify run beside its status lines: each failed block
// under the outcome, as the command line names it on stderr, and how far the run got, for the
// advice that follows the outcome.
class PageRun final : public RunObserver {
public:
    void BlockFailed(const BlockFailure& failure) override {
        if (failure.pass == Pass::Verify && failure.status == NO_REPLY) unanswered_ = failure;
        Note("block", BlockFailureText(failure));
    }
    void RunEnded(RunStage stage, bool stopped) override {
        ended_ = true;
        stage_ = stage;
        stopped_ = stopped;
    }

    bool Ended() const { return ended_; }
    RunStage Stage() const { return stage_; }
    bool Stopped() const { return stopped_; }
    const std::optional<BlockFailure>& Unanswered() const { return unanswered_; }

private:
    bool ended_ = false;
    RunStage stage_ = RunStage::NotIdentified;
    bool stopped_ = false;
    std::optional<BlockFailure> unanswered_;
};

struct Page {
    WebMidiSystem midi;
    BrowserSettings settings;
    PortDefaults ports{settings, midi};
    AsyncifyPump pump;
    PageProgress progress;
    UpdateSession session;
    bool imageRun = false;  // a Program or verify run is in progress: Stop is for it
    std::string text;    // what the last call that answers a text gave
    std::string advice;  // what to do after the last run that did not succeed
};

Page& ThePage() {
    static Page page;
    return page;
}

bool LinkIsFree() {
    return !ThePage().session.Busy();
}

PortKind KindOf(int kind) { return kind == 0 ? PortKind::Input : PortKind::Output; }

RestartReport RestartOf(const PROGLOW& link) {
    return RestartReportOf(link.LastTransactionEnd(), link.LastReplyStatus());
}

}  // namespace
}  // namespace nq480::web

using namespace nq480;
using namespace nq480::web;

extern "C" {

EMSCRIPTEN_KEEPALIVE int nq480_reopen();

// Sends the status log to the page. The link opens when the page has its MIDI (nq480_reopen):
// the file side works before that, while the browser still asks the owner.
EMSCRIPTEN_KEEPALIVE void nq480_start() {
    ThePage().session.log.SetSink([](const std::string& line) { page_status_line(line.c_str()); });
    ThePage().progress.SetPosition(0);
}

// The numbers the page compares with the core's own: how a run ended (UpdateResult) and the
// largest file the core reads, which the page refuses from its size before reading it.
EMSCRIPTEN_KEEPALIVE int nq480_result_succeeded() {
    return static_cast<int>(UpdateResult::Succeeded);
}
EMSCRIPTEN_KEEPALIVE int nq480_result_failed() { return static_cast<int>(UpdateResult::Failed); }
EMSCRIPTEN_KEEPALIVE int nq480_result_no_file() {
    return static_cast<int>(UpdateResult::NoFileLoaded);
}
EMSCRIPTEN_KEEPALIVE int nq480_result_nothing_to_program() {
    return static_cast<int>(UpdateResult::NothingToProgram);
}
EMSCRIPTEN_KEEPALIVE double nq480_largest_file() {
    return static_cast<double>(MAX_FLASH_FILE_BYTES);
}

EMSCRIPTEN_KEEPALIVE int nq480_busy() { return LinkIsFree() ? 0 : 1; }

// The devices as the link sees them, listed afresh (a device plugged in since the last time).
EMSCRIPTEN_KEEPALIVE void nq480_relist() {
    ThePage().midi.Relist(PortKind::Input);
    ThePage().midi.Relist(PortKind::Output);
}

EMSCRIPTEN_KEEPALIVE int nq480_device_count(int kind) {
    return DeviceCount(ThePage().midi, KindOf(kind));
}

EMSCRIPTEN_KEEPALIVE const char* nq480_device_name(int kind, int number) {
    Page& page = ThePage();
    page.text = DeviceName(page.midi, KindOf(kind), number).value_or("");
    return page.text.c_str();
}

// The device the link opens: the one the stored choice stands for now, or with none stored the
// one interface there is; -1 when there is none to open.
EMSCRIPTEN_KEEPALIVE int nq480_chosen_device(int kind) {
    Page& page = ThePage();
    return StoredDevice(page.midi, page.ports, KindOf(kind)).number.value_or(-1);
}

// The devices of a kind that can lead to a module: all but through ports.
EMSCRIPTEN_KEEPALIVE int nq480_interface_count(int kind) {
    return InterfaceCount(ThePage().midi, KindOf(kind));
}

// The port dialog's OK: stores the choice, number and name, and opens the link on it. Refused
// while a run holds the link; false when it was refused or not stored.
EMSCRIPTEN_KEEPALIVE int nq480_choose_port(int kind, int number) {
    if (!LinkIsFree()) return 0;
    Page& page = ThePage();
    const PortKind portKind = KindOf(kind);
    const auto port =
        PortChoiceValues(portKind, number, DeviceName(page.midi, portKind, number).value_or(""));
    if (!page.settings.Store(port)) return 0;
    return nq480_reopen();
}

// Opens the link on the stored choice, first when the page has its MIDI and then afresh as the
// port dialog's OK does: for a device plugged in or out since. Refused while a run holds the
// link.
EMSCRIPTEN_KEEPALIVE int nq480_reopen() {
    Page& page = ThePage();
    return page.session.OpenLink(page.midi, page.ports, &page.pump) ? 1 : 0;
}

// Loads the file the page put into memory under `name`, a flash file or an update file.
EMSCRIPTEN_KEEPALIVE int nq480_open_file(const char* name) {
    if (!LinkIsFree()) return 0;
    Page& page = ThePage();
    const LoadedFile& file = page.session.file;
    LoadReport report;
    const bool loaded = OpenFlashOrUpdateFile(page.session.file, page.session.log, name, page.progress, &report);
    if (!report.problem.empty()) Note("problem", std::string(name) + ": " + report.problem);
    for (const std::string& warning : report.warnings)
        Note("warning", std::string(name) + ": " + warning);
    if (loaded && !HasNonBlankBlock(file.FlashImage))
        Note("problem", std::string(name) + ": " + NO_BLOCK_TO_PROGRAM);
    return loaded ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE int nq480_file_loaded() { return ThePage().session.file.FileText ? 1 : 0; }

// Whether the loaded image has a block Program could send (and Verify compare).
EMSCRIPTEN_KEEPALIVE int nq480_has_blocks() {
    const LoadedFile& file = ThePage().session.file;
    return file.FileText && HasNonBlankBlock(file.FlashImage) ? 1 : 0;
}

// What to do after the last run that did not succeed, in the command line's words; empty when
// there is nothing to add.
EMSCRIPTEN_KEEPALIVE const char* nq480_advice() { return ThePage().advice.c_str(); }

// Save as: the update written to `name` in memory, a Standard MIDI File or (syx) raw SysEx, for
// the page to hand to the browser's download. True when written.
EMSCRIPTEN_KEEPALIVE int nq480_save_as(const char* name, int syx) {
    Page& page = ThePage();
    const LoadedFile& file = page.session.file;
    if (!LinkIsFree() || !file.FileText) return 0;
    page.session.log.AddStatusLine(SAVE_AS_LINE);
    std::string problem;
    const ExportResult result =
        syx ? ExportSysExFile(file.FlashImage, name, page.progress, &problem)
            : ExportMidiFile(file.FlashImage, name, page.progress, &problem);
    if (result == ExportResult::Written) return 1;
    Note("problem", std::string(ExportFailureText(result)) + ": " + name + ": " + problem);
    return 0;
}

// The runs: UpdateResult's value, or -1 when there is no link to run on.
EMSCRIPTEN_KEEPALIVE int nq480_check() {
    Page& page = ThePage();
    if (!page.session.Link() || !LinkIsFree()) return -1;
    const UpdateResult result = CheckConnection(page.session);
    page.advice = result == UpdateResult::Failed
                      ? NotIdentified(page.session.Link()->LastReplyStatus())
                      : "";
    return static_cast<int>(result);
}

EMSCRIPTEN_KEEPALIVE int nq480_program() {
    Page& page = ThePage();
    if (!page.session.Link() || !LinkIsFree()) return -1;
    const PROGLOW& link = *page.session.Link();
    PageRun run;
    page.imageRun = true;
    const UpdateResult result = RunProgramming(page.session, page.progress, {}, &run);
    page.imageRun = false;
    page.advice = result == UpdateResult::NothingToProgram ? NO_BLOCK_TO_PROGRAM
                  : run.Ended()
                      ? ModuleAfterProgram(run.Stage(), run.Stopped(), run.Unanswered(),
                                                RestartOf(link), link.LastReplyStatus())
                      : "";
    return static_cast<int>(result);
}

EMSCRIPTEN_KEEPALIVE int nq480_verify() {
    Page& page = ThePage();
    if (!page.session.Link() || !LinkIsFree()) return -1;
    const PROGLOW& link = *page.session.Link();
    PageRun run;
    page.imageRun = true;
    const UpdateResult result = RunVerify(page.session, page.progress, &run);
    page.imageRun = false;
    page.advice.clear();
    if (!run.Ended()) return static_cast<int>(result);
    const RestartReport restart = RestartOf(link);
    // A verify run changes nothing: what is left to do is to reach the module, or to program.
    if (run.Stage() == RunStage::NotIdentified) {
        page.advice = run.Stopped() ? "" : NotIdentified(link.LastReplyStatus());
    } else if (restart.outcome != RestartOutcome::Answered) {
        page.advice = "the module " + RestartFailed(restart);
    } else if (result != UpdateResult::Succeeded && !run.Stopped()) {
        page.advice = "the module was not changed; run Program to write this file to it";
    }
    return static_cast<int>(result);
}

// As the command line's Ctrl-C: the run stops after its current transaction and restarts the
// module. Only while such a run is in progress: a request left over would stop the next run.
EMSCRIPTEN_KEEPALIVE void nq480_stop() {
    if (ThePage().imageRun) ThePage().session.stop.Request();
}

EMSCRIPTEN_KEEPALIVE int nq480_instruction_count() { return INSTRUCTION_LINES_SHOWN; }
EMSCRIPTEN_KEEPALIVE const char* nq480_instruction_line(int entry) {
    return InstructionLines[static_cast<size_t>(entry)].data();
}
EMSCRIPTEN_KEEPALIVE int nq480_disclaimer_count() {
    return static_cast<int>(DisclaimerLines.size());
}
EMSCRIPTEN_KEEPALIVE const char* nq480_disclaimer_line(int entry) {
    return DisclaimerLines[static_cast<size_t>(entry)].data();
}

}  // extern "C"
