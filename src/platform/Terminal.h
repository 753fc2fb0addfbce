#pragma once
// The console a command-line program runs in.
#include <string>
#include <vector>

namespace nq480::platform {

// Whether stderr is a terminal that shows the escape sequences of a redrawn line ("\r", erase
// to the end of the line). On a Windows console this turns their processing on.
bool StderrIsEscapeTerminal();

// Makes the console show UTF-8 output as such, so file names print as they were typed. The
// console gets its own code page back when the program exits, or at RestoreConsole.
void UseUtf8Console();

// Gives the console back the code page it had before UseUtf8Console, for a way out of the
// program that skips its normal exit.
void RestoreConsole();

// A windowed program has no console of its own. Started from one, its --help, --version and
// warnings are written there; started from a menu or a desktop, where nothing would show
// them, or with its output already sent elsewhere, it changes nothing.
void WriteToParentConsole();

// The program's arguments as UTF-8, in the shape main receives them. On Windows argv holds them
// in the ANSI code page, which cannot carry every file name; they are taken from the wide
// command line instead.
class Utf8Arguments {
public:
    Utf8Arguments(int argc, char** argv);
    Utf8Arguments(const Utf8Arguments&) = delete;
    Utf8Arguments& operator=(const Utf8Arguments&) = delete;

    int Count() const { return static_cast<int>(values_.size()); }
    const char* const* Values() const { return values_.data(); }

private:
    void PointAtTexts() {
        for (const std::string& text : texts_) values_.push_back(text.c_str());
    }

    std::vector<std::string> texts_;
    std::vector<const char*> values_;
};

}  // namespace nq480::platform
