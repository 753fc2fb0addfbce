#pragma once
// The port dialog: lists the MIDI input or output devices by name and, on OK, stores the chosen
// device number as "InPort" or "OutPort" (and its name as "InPortName" or "OutPortName", which
// finds it again when devices are renumbered) and has the link reopened on it. Modeless and
// reused: closing only hides it, and the list is rebuilt each time it is shown. An empty list
// says why it is empty.
#include <QDialog>
#include <QPushButton>
#include <array>
#include <cstdint>
#include <string>

#include "app/PlaceholderList.h"
#include "link/MidiSystem.h"
#include "settings/Settings.h"

namespace nq480 {

class TMainForm;

class TSelectMidi : public QDialog {
    Q_OBJECT

public:
    static constexpr int32_t INPUT_MODE = 0;
    static constexpr int32_t OUTPUT_MODE = 1;

    TSelectMidi(TMainForm& mainForm, MidiSystem& midi, SETTINGS& settings);

    PlaceholderList* DeviceList;
    QPushButton* OKButton;

    // The device number of each listed entry; the list never holds more entries than this.
    std::array<int32_t, 100> DeviceIds{};
    int32_t Mode = INPUT_MODE;

    // Shows the dialog for the devices of `mode`. Choosing the other kind while the dialog is
    // open refills the list, so what is shown is always what OK stores.
    void ShowForMode(int32_t mode);
    void OKButtonClick();
    // Why the MIDI system could not start, shown in place of the devices; empty when it runs.
    void SetMidiSystemProblem(const std::string& reason);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();

    QString EmptyListReason(int devices) const;

    TMainForm& mainForm_;
    MidiSystem& midi_;
    SETTINGS& settings_;
    QString midiSystemProblem_;
};

}  // namespace nq480
