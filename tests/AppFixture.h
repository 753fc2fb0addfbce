#pragma once
// What the window tests share: answered modal dialogs, settings in a folder of the test's own,
// a MIDI system with devices of any name, flash files, and the main window on a simulated
// module.
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NamedDevices.h"
#include "TestSupport.h"
#include "app/Mainwindow.h"
#include "app/ModalDialogs.h"
#include "ports/LoopbackMidi.h"
#include "settings/Settings.h"
#include "sim/SimulatedModule.h"

namespace nq480::test {

// Answers the file dialogs from a queue (nothing queued: cancelled) and records every dialog.
class AnsweredDialogs final : public ModalDialogs {
public:
    struct Asked {
        QString pattern;
        std::string initialFolder;
    };
    struct Message {
        std::string caption;
        std::string text;
    };

    std::optional<std::string> ChooseFile(QWidget*, const FileDialogKind& kind,
                                          const std::string& initialFolder) override {
        asked.push_back({kind.pattern, initialFolder});
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void ShowMessage(QWidget*, const std::string& caption, const std::string& text) override {
        messages.push_back({caption, text});
    }

    std::deque<std::optional<std::string>> answers;
    std::vector<Asked> asked;
    std::vector<Message> messages;
};

// The settings store in a temporary folder, so no real user settings are read or touched.
class TemporarySettings {
public:
    TemporarySettings() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
        // Where the store looks for its files before it lets QSettings read them.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
    }
    // Puts a file where the store's folder belongs, so every write fails.
    void BlockWrites() const;

    QTemporaryDir folder;
    SETTINGS store;
};

// A flash file of `blocks` non-blank blocks, every other block blank between them, each byte
// different so a misplaced block shows.
std::string FlashFileText(int blocks);

// The main window on a simulated module, shown as the application shows it. Members are
// destroyed in reverse: the window (and its link) before the loopback and the module.
struct SimulatedWindow {
    explicit SimulatedWindow(ModuleFaults faults = {});
    ~SimulatedWindow();

    // The log's lines from `first` on.
    QStringList LinesFrom(int first) const;
    // Writes a flash file and loads it through File > Open.
    void Load(int blocks);

    TempDir files;
    TemporarySettings settings;
    AnsweredDialogs dialogs;
    SimulatedModule module;
    LoopbackMidi midi;
    std::unique_ptr<TMainForm> form;
};

}  // namespace nq480::test
