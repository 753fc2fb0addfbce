// nq480-sim: a simulated NQ480 module on a virtual MIDI input and output port, with the faults
// the tests need, for anyone without the hardware.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/FileName.h"
#include "platform/SignalWait.h"
#include "platform/Terminal.h"
#include "ports/RtMidiSystem.h"
#include "sim/ModuleOnPorts.h"
#include "sim/SimulatedModule.h"

namespace {

using namespace nq480;

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
// Returned for a parse error and for the address checks that main makes after the parse.
constexpr int EXIT_USAGE = 2;

struct Options {
    std::string name = "NQ480";
    std::string api;
    bool verbose = false;
    std::string dump;
    ModuleFaults faults;
    // Negative means no block failure was asked for. It can't be 0, which is the address of the
    // first block.
    int failBlock = -1;
    // The parser fills in only the status, count and carried-out flag. main adds the address and
    // command before the entry goes into `faults.scripted`.
    ScriptedStatus failure;
    bool failVerify = false;
    int delayMs = 0;
    int duplicateMs = 0;
    // Negative means the option was not given, since 0 is a status the module may be told to
    // answer.
    int restartStatus = -1;
};

// Binds each option to a field of `options` by reference, so the values arrive only when main
// calls parse, and `options` has to live until then. The checks here look at one value at a time;
// whether an address falls on a block boundary is left to main.
void AddOptions(CLI::App& app, Options& options) {
    app.add_option("--name", options.name, "name of the module's input and output port")
        ->capture_default_str();
    app.add_option("--api", options.api, "MIDI system to use (default: the first that works)")
        ->check(CLI::IsMember(RtMidiSystem::CompiledApis()));
    app.add_flag("--verbose", options.verbose, "print every message received and sent");
    app.add_option("--dump", options.dump,
                   "write the flash (98304 bytes) to this file on restart and on exit");
    app.add_flag("--silent", options.faults.silent, "answer nothing");
    app.add_option("--gone-after", options.faults.goneAfter,
                   "answer the first N requests, then nothing, as a module switched off")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    app.add_option("--drop-every", options.faults.dropEveryNth,
                   "lose the reply to every Nth request")
        ->check(CLI::PositiveNumber);
    app.add_option("--delay", options.delayMs, "delay every reply by MS milliseconds")
        ->type_name("MS")
        ->check(CLI::NonNegativeNumber);
    // The upper limit is the start of the last block, so a whole block always fits behind the
    // address. An address inside a block passes this check and is turned down in main.
    auto* failBlock = app.add_option("--fail-block", options.failBlock,
                                     "answer the program requests for the block at byte address "
                                     "ADDR (0x.. for hex) with --fail-status")
                          ->type_name("ADDR")
                          ->check(CLI::Range(0, FLASH_SIZE - BLOCK_SIZE));
    auto* failStatus =
        app.add_option("--fail-status", options.failure.status, "the status to answer (0-127)")
            ->needs(failBlock)
            ->check(CLI::Range(0, 127));
    // The two options need each other: a block without a status, or a status without a block, is a
    // parse error. This half has to wait until `failStatus` exists.
    failBlock->needs(failStatus);
    app.add_option("--fail-count", options.failure.count,
                   "how many requests for the block get it")
        ->needs(failBlock)
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_flag("--fail-verify", options.failVerify,
                 "fail the block's verify requests instead of its program requests")
        ->needs(failBlock);
    app.add_flag("--fail-carried-out", options.failure.carriedOut,
                 "carry the failed requests out all the same")
        ->needs(failBlock);
    // With `expected(0, 1)` the number may be left out: `--late` alone takes the default string
    // and gives 1, `--late 3` gives 3.
    app.add_option("--late", options.faults.lateReplies,
                   "send the first N replies after the programmer's deadline (N left out: 1)")
        ->expected(0, 1)
        ->default_str("1")
        ->type_name("[N]");
    app.add_flag("--mismatch", options.faults.identificationMismatch,
                 "answer identification with \"not compatible\"");
    app.add_flag("--noise", options.faults.noise,
                 "send unrelated SysEx and short messages around every reply");
    app.add_flag("--fragments", options.faults.fragments,
                 "send a SysEx fragment without its closing F7 before every reply");
    app.add_option("--restart-status", options.restartStatus,
                   "answer the restart request with this status (0-127) and stay in the loader")
        ->type_name("STATUS")
        ->check(CLI::Range(0, 127));
    app.add_option("--duplicate", options.duplicateMs,
                   "send every reply a second time MS milliseconds after the first")
        ->type_name("MS")
        ->check(CLI::PositiveNumber);
    app.add_option("--flip-block", options.faults.flippedBlock,
                   "store the block at byte address ADDR with one bit flipped, and answer "
                   "\"Programmed OK\" all the same")
        ->type_name("ADDR")
        ->check(CLI::Range(0, FLASH_SIZE - BLOCK_SIZE));
}

// Written beside the target and renamed over it, so a reader never sees half a flash.
void WriteDump(const std::string& name, const Image& flash) {
    const std::filesystem::path path = platform::PathFromUtf8(name);
    // The suffix keeps the partial file in the target's directory, so the rename stays within one
    // file system.
    const std::string partial = name + ".partial";
    {
        // Binary mode keeps Windows from expanding each 0x0A byte of the flash to two bytes. The
        // inner scope closes the file before the rename, which Windows may refuse for an open
        // file.
        std::ofstream out(platform::PathFromUtf8(partial), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
        // Returning before the rename leaves an earlier dump under the target name as it was.
        if (!out) {
            std::fprintf(stderr, "nq480-sim: cannot write %s\n", partial.c_str());
            return;
        }
    }
    std::error_code error;
    // The overload with an error code reports a failure here instead of throwing, and an existing
    // target is replaced.
    std::filesystem::rename(platform::PathFromUtf8(partial), path, error);
    if (error) std::fprintf(stderr, "nq480-sim: cannot write %s: %s\n", name.c_str(), error.message().c_str());
}

// Builds the module, then the output port, the adapter between them and last the input port,
// because each needs the one before. Locals are destroyed in reverse, so the stopper thread is
// joined while `ports` still exists, and the adapter outlives the input that calls its handler.
int Serve(const Options& options) {
    std::string error;
    auto midi = RtMidiSystem::Open(options.api, "nq480-sim", error);
    if (!midi) {
        std::fprintf(stderr, "nq480-sim: %s\n", error.c_str());
        return EXIT_FAILED;
    }
    SimulatedModule module(options.faults);
    // The restart dump and the one on exit go to the same file, so after a normal stop it holds
    // the flash as it was at the end.
    if (!options.dump.empty())
        module.OnRestart([&](const Image& flash) { WriteDump(options.dump, flash); });

    auto output = midi->OpenVirtualOutput(options.name);
    if (!output) {
        std::fprintf(stderr, "nq480-sim: cannot create the output port \"%s\"\n", options.name.c_str());
        return EXIT_FAILED;
    }
    ModuleOnPorts ports(module, *output, options.verbose ? stdout : nullptr);
    // Opened last, since messages may arrive as soon as the port exists and the handler then needs
    // the module and the output in place.
    auto input = midi->OpenVirtualInput(options.name, ports.Handler());
    if (!input) {
        std::fprintf(stderr, "nq480-sim: cannot create the input port \"%s\"\n", options.name.c_str());
        return EXIT_FAILED;
    }
    std::printf("nq480-sim: module ready on %s ports \"%s\"\n", midi->ApiName().c_str(),
                options.name.c_str());
    // Piped output is buffered in full, so without the flush a script waiting for the ready line
    // would not see it while the module runs.
    std::fflush(stdout);

    // Stopping is an ordinary call on a thread of its own, not work in a signal handler.
    std::jthread stopper([&] {
        // This thread starts only once both ports are open. Were it running at one of the failure
        // returns above, its destructor's join would hold the process until a stop signal came.
        platform::WaitForStopSignal();
        ports.Stop();
    });
    ports.Run();  // until a stop signal came
    input.reset();  // no more arrivals before the flash is read
    if (!options.dump.empty()) WriteDump(options.dump, module.Flash());
    return EXIT_DONE;
}

}  // namespace

// Parses the options, turns the plain numbers into faults, checks what the parser could not, and
// only then opens ports. A usage error therefore never leaves a port behind.
int main(int argc, char** argv) {
    // Before any other thread starts, so every thread holds them back.
    platform::HoldStopSignals();
    // Comes before the parse, which may already lead to help or error text with UTF-8 in it.
    platform::UseUtf8Console();
    CLI::App app{"Simulated NQ480 module on a virtual MIDI input and output port.", "nq480-sim"};
    app.set_version_flag("-V,--version", std::string("nq480-sim ") + NQ480_VERSION);
    Options options;
    AddOptions(app, options);
    const platform::Utf8Arguments arguments(argc, argv);
    try {
        app.parse(arguments.Count(), arguments.Values());
    } catch (const CLI::Success& done) {
        // Help and version requests arrive as this exception. It derives from ParseError, so it
        // has to be caught first, or asking for help would end with the usage status.
        return app.exit(done);
    } catch (const CLI::ParseError& error) {
        // Called for the message it prints; the library's own exit code is dropped so that every
        // parse error gives 2.
        app.exit(error);
        return EXIT_USAGE;
    }
    options.faults.replyDelay = std::chrono::milliseconds(options.delayMs);
    // Without `--duplicate` the field keeps its default, so no second reply is asked for.
    if (options.duplicateMs > 0)
        options.faults.duplicateAfter = std::chrono::milliseconds(options.duplicateMs);
    // A restart status is one more scripted answer, for the RESTART command. The test lets 0
    // through because it is a valid status.
    if (options.restartStatus >= 0)
        options.faults.scripted.push_back({.command = RESTART, .status = options.restartStatus});
    // A real module hangs off a DIN cable, and the programmer counts on that: it takes a reply
    // that comes sooner than its request could have crossed one for a stray reply.
    options.faults.dinWire = true;
    // The parser has only checked the range. Address 0 is a multiple of any block size and needs
    // no test here.
    if (options.faults.flippedBlock > 0 && options.faults.flippedBlock % BLOCK_SIZE != 0) {
        std::fprintf(stderr, "nq480-sim: --flip-block must be a multiple of %d\n", BLOCK_SIZE);
        return EXIT_USAGE;
    }
    // As an example, `--fail-block 0 --fail-status 5 --fail-count 2` adds one entry: address 0,
    // PROGRAM_BLOCK, status 5, count 2. With `--fail-verify` the command is VERIFY_BLOCK instead.
    if (options.failBlock >= 0) {
        if (options.failBlock % BLOCK_SIZE != 0) {
            std::fprintf(stderr, "nq480-sim: --fail-block must be a multiple of %d\n", BLOCK_SIZE);
            return EXIT_USAGE;
        }
        options.failure.address = options.failBlock;
        options.failure.command = options.failVerify ? VERIFY_BLOCK : PROGRAM_BLOCK;
        options.faults.scripted.push_back(options.failure);
    }
    return Serve(options);
}
