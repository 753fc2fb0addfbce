/*
 * Builds the flash files and the main window the tests use; a load writes a file, queues its path
 * as the dialog's answer and triggers the menu item, so the window opens it by its own route.
 */
#include "AppFixture.h"

#include <QFile>
#include <array>

#include "image/Srec.h"
#include "platform/FileName.h"

namespace nq480::test {

void TemporarySettings::BlockWrites() const {
    QFile blocker(folder.filePath(QStringLiteral("Brackwater")));
    blocker.open(QIODevice::WriteOnly);
}

std::string FlashFileText(int blocks) {
    std::string text;
    for (int block = 0; block < blocks; ++block) {
        std::array<uint8_t, BLOCK_SIZE> data{};
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(block * 7 + i);
        text += S1Record(static_cast<uint16_t>(block * 2 * BLOCK_SIZE), data);
    }
    return text + "S9030000FC\n";
}

SimulatedWindow::SimulatedWindow(ModuleFaults faults) : module(std::move(faults)), midi(module) {
    form = std::make_unique<TMainForm>(midi, settings.store, dialogs);
    form->show();
}

SimulatedWindow::~SimulatedWindow() {
    form.reset();
}

QStringList SimulatedWindow::LinesFrom(int first) const { return form->Status->Lines().mid(first); }

void SimulatedWindow::Load(int blocks) {
    // The answer is queued before the trigger, because a dialog that finds the queue empty counts
    // as cancelled.
    dialogs.answers.push_back(platform::Utf8FromPath(files.Write("update.mot", FlashFileText(blocks))));
    form->Open1->trigger();
}

}  // namespace nq480::test
