// Several modules in one run: nq480-flash updates every module named by a --port at once, one
// session and one link each, and a module that does not answer fails alone.
#include <algorithm>
#include <map>

#include "E2eFixture.h"

namespace nq480::test {
namespace {

using testing::Contains;

class SeveralModules : public EndToEnd {
protected:
    // A simulated module on ports of its own, named after the test and `which`, its files
    // `which`.
    std::string Module(const std::string& which, const std::vector<std::string>& faults = {}) {
        const std::string name = portName_ + "-" + which;
        modules_.emplace_back(which, StartModule(name, which, faults));
        return name;
    }
    // Stops every module as a user would, so each writes its flash.
    void StopModules() {
        for (auto& [files, module] : modules_) StopModule(*module, files);
    }
    // The run's lines of `module`, without its name.
    static std::vector<std::string> LinesOf(const FlashRun& run, const std::string& module) {
        std::vector<std::string> lines;
        for (const std::string& line : run.lines) {
            if (line.starts_with(module + ": ")) lines.push_back(line.substr(module.size() + 2));
        }
        return lines;
    }

    std::vector<std::pair<std::string, std::unique_ptr<ChildProcess>>> modules_;
};

TEST_F(SeveralModules, ProgramUpdatesEveryModuleAtOnceAndASilentOneFailsAlone) {
    const std::string first = Module("a");
    const std::string silent = Module("b", {"--silent"});
    const std::string second = Module("c");
    const FlashRun run = Flash({"program", EXAMPLE, "--api", "jack", "--port", first, "--port",
                                silent, "--port", second});
    StopModules();

    EXPECT_EQ(run.exitCode, 1) << run.errors;
    const auto firstLines = LinesOf(run, first);
    const auto secondLines = LinesOf(run, second);
    const auto silentLines = LinesOf(run, silent);
    // Every line belongs to a module, and each module's lines are those of one run.
    EXPECT_EQ(firstLines.size() + secondLines.size() + silentLines.size(), run.lines.size());
    ASSERT_GE(firstLines.size(), 2u) << run.errors;
    EXPECT_THAT(firstLines[0], EndsWith(first + " for output."));
    EXPECT_EQ(std::vector(firstLines.begin() + 2, firstLines.end()),
              std::vector(secondLines.begin() + std::min<size_t>(2, secondLines.size()),
                          secondLines.end()));
    EXPECT_THAT(firstLines, Contains("Programming completed successfully"));
    EXPECT_EQ(firstLines.back(), "Rebooting module...");
    EXPECT_THAT(silentLines, Contains("Unable to find the module"));
    EXPECT_EQ(ReadFile(ModuleFlash("a")), ImageBytes(ExampleImage()));
    EXPECT_EQ(ReadFile(ModuleFlash("c")), ImageBytes(ExampleImage()));
    EXPECT_THAT(run.errors, HasSubstr(silent + ": the module did not answer"));
    EXPECT_THAT(run.errors, HasSubstr("did not succeed: " + silent));
}

TEST_F(SeveralModules, JsonNamesTheModuleOfEveryEventAndGivesOneResultForAll) {
    const std::string first = Module("a");
    const std::string second = Module("b");
    const FlashRun run =
        Flash({"check", "--json", "--api", "jack", "--port", first, "--port", second});
    StopModules();

    EXPECT_EQ(run.exitCode, 0) << run.errors;
    ASSERT_FALSE(run.lines.empty());
    std::map<std::string, int> linesOf;
    for (size_t at = 0; at + 1 < run.lines.size(); ++at) {
        const auto event = nlohmann::json::parse(run.lines[at]);
        EXPECT_EQ(event.at("event"), "line");
        ++linesOf[event.at("module").get<std::string>()];
    }
    EXPECT_EQ(linesOf.size(), 2u);
    EXPECT_EQ(linesOf[first], linesOf[second]);
    const auto result = nlohmann::json::parse(run.lines.back());
    EXPECT_EQ(result.at("outcome"), "succeeded");
    ASSERT_EQ(result.at("modules").size(), 2u);
    EXPECT_EQ(result.at("modules")[0].at("module"), first);
    EXPECT_EQ(result.at("modules")[1].at("module"), second);
    EXPECT_EQ(result.at("modules")[1].at("outcome"), "succeeded");
    EXPECT_TRUE(result.at("modules")[1].contains("identify_status"));
}

}  // namespace
}  // namespace nq480::test
