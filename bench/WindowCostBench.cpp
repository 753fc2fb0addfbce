// What a Program run costs the programmer's process per transaction, over JACK against
// nq480-sim on ports named NAME, for one of the two front ends and the same image:
//   window  the main window as the application shows it (Qt's offscreen platform unless
//           QT_QPA_PLATFORM says otherwise): its pump, its bar and its log,
//   cli     the link sleeping on its own, as nq480-flash runs it.
// Processor time is the whole process's (every thread, JACK's included), counted from the
// Program click to the end of the run, so start-up and loading stay out of it.
//   nq480-bench-window-cost --jack NAME --front window|cli [--blocks N]
#include <CLI/CLI.hpp>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "BenchSupport.h"
#include "JackPorts.h"
#include "app/Mainwindow.h"
#include "app/ModalDialogs.h"
#include "core/Progress.h"
#include "core/StatusLog.h"
#include "image/FlashFile.h"
#include "link/Programmer.h"
#include "settings/Settings.h"
#include "support/CpuTime.h"
#include "update/Update.h"

namespace nq480 {
namespace {

using bench::Clock;

// The file is loaded before the click, so no dialog is ever asked for.
class NoDialogs final : public ModalDialogs {
public:
    std::optional<std::string> ChooseFile(QWidget*, const FileDialogKind&,
                                          const std::string&) override {
        return std::nullopt;
    }
    void ShowMessage(QWidget*, const std::string&, const std::string&) override {}
};

struct Cost {
    double processCpuSeconds = 0;
    double threadCpuSeconds = 0;  // the front end's own thread: the window's or the link's
    double wallSeconds = 0;
    bool succeeded = false;
};

// Runs `program` and measures it; the lines it logs are kept for a failure's report.
template <typename Program>
Cost Measure(Program program) {
    Cost cost;
    const double cpuStart = platform::ProcessCpuSeconds();
    const double threadStart = platform::ThreadCpuSeconds();
    const auto started = Clock::now();
    cost.succeeded = program();
    cost.wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    cost.threadCpuSeconds = platform::ThreadCpuSeconds() - threadStart;
    cost.processCpuSeconds = platform::ProcessCpuSeconds() - cpuStart;
    return cost;
}

Cost WindowRun(MidiSystem& midi, int input, int output, const std::string& file, int argc,
               char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // The settings live in a folder of the run's own; the user's are neither read nor touched.
    QTemporaryDir folder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    SETTINGS settings;
    settings.StoreInteger(IN_PORT_SETTING, input);
    settings.StoreInteger(OUT_PORT_SETTING, output);
    NoDialogs dialogs;
    TMainForm form(midi, settings, dialogs);
    form.OpenWhenShown(file);
    form.show();
    QCoreApplication::processEvents();
    if (!form.Session().file.FileText) return {};
    Cost cost = Measure([&] {
        form.ProgramButtonClick();
        // The window tells the outcome only in its log.
        return form.Status->Lines().contains(QStringLiteral("Programming completed successfully"));
    });
    if (!cost.succeeded) std::fprintf(stderr, "the window's run failed\n");
    return cost;
}

Cost CommandLineRun(MidiSystem& midi, int input, int output, const std::string& file) {
    bench::PortNumbers ports(input, output);
    std::string lastLine;
    Cost cost;
    {
        UpdateSession session([&](const std::string& line) { lastLine = line; });
        session.OpenLink(midi, ports);
        CountingProgress progress;
        if (OpenFlashFile(session.file, session.log, file, progress)) {
            cost = Measure([&] {
                return RunProgramming(session, progress, {}) == UpdateResult::Succeeded;
            });
        }
    }
    if (!cost.succeeded)
        std::fprintf(stderr, "the run failed; its last line: %s\n", lastLine.c_str());
    return cost;
}

int Run(const std::string& front, int blocks, const std::string& jackPort, int argc, char** argv) {
    QTemporaryDir files;
    const std::string file = files.filePath(QStringLiteral("image.mot")).toStdString();
    std::ofstream(file) << bench::FullBlocksText(blocks);

    const auto ports = bench::OpenJackPorts("nq480-bench-" + front, jackPort);
    if (!ports) return 1;
    bench::TimedMidi timed(*ports->midi, bench::RunTransactions(blocks));
    const Cost cost = front == "window"
                          ? WindowRun(timed, ports->input, ports->output, file, argc, argv)
                          : CommandLineRun(timed, ports->input, ports->output, file);
    const auto transactions = static_cast<double>(timed.RequestsSent().size());
    const std::vector<double> turnarounds = timed.Turnarounds();
    std::printf(
        "%-6s %5.0f transactions  CPU %.4f ms each (its own thread %.4f ms, "
        "the others %.4f ms)  wall %.2f ms each  turnaround median %.4f ms, p99 %.4f ms%s\n",
        front.c_str(), transactions, 1000 * cost.processCpuSeconds / transactions,
        1000 * cost.threadCpuSeconds / transactions,
        1000 * (cost.processCpuSeconds - cost.threadCpuSeconds) / transactions,
        1000 * cost.wallSeconds / transactions, bench::Percentile(turnarounds, 0.5),
        bench::Percentile(turnarounds, 0.99), cost.succeeded ? "" : "  (RUN FAILED)");
    return cost.succeeded ? 0 : 1;
}

}  // namespace
}  // namespace nq480

int main(int argc, char** argv) {
    CLI::App app{
        "Processor time per transaction of a Program run over JACK, for the window or "
        "the command line.",
        "nq480-bench-window-cost"};
    int blocks = 256;
    std::string front;
    std::string jackPort;
    app.add_option("--blocks", blocks, "blocks in the image, from the start of the flash")
        ->capture_default_str()
        ->check(CLI::Range(1, nq480::FLASH_SIZE / nq480::BLOCK_SIZE));
    app.add_option("--front", front, "the front end to measure")
        ->required()
        ->check(CLI::IsMember({"window", "cli"}));
    app.add_option("--jack", jackPort, "the JACK ports of nq480-sim")->required();
    CLI11_PARSE(app, argc, argv);
    return nq480::Run(front, blocks, jackPort, argc, argv);
}
