#include "app/MidiSelect.h"

#include <QEvent>

#include "app/FormStyle.h"
#include "app/Mainwindow.h"
#include "link/RememberedPort.h"

namespace nq480 {

TSelectMidi::TSelectMidi(TMainForm& mainForm, MidiSystem& midi, SETTINGS& settings)
    : QDialog(&mainForm, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                             Qt::WindowCloseButtonHint),
      mainForm_(mainForm),
      midi_(midi),
      settings_(settings) {
    setObjectName(QStringLiteral("SelectMidi"));
    setWindowTitle(QStringLiteral("Select midi port"));
    setFont(FormFont());
    setFixedSize(295, 128);

    DeviceList = new PlaceholderList(this);
    DeviceList->setObjectName(QStringLiteral("DeviceList"));
    DeviceList->setGeometry(8, 8, 281, 81);
    DeviceList->setSelectionMode(QAbstractItemView::SingleSelection);
    DeviceList->setUniformItemSizes(true);
    // A double-click anywhere in the list confirms the entry selected at that moment.
    DeviceList->viewport()->installEventFilter(this);

    OKButton = new QPushButton(QStringLiteral("&OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(104, 96, 89, 25);
    OKButton->setFont(BoldFormFont());
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &TSelectMidi::OKButtonClick);

    setTabOrder(DeviceList, OKButton);
}

void TSelectMidi::ShowForMode(int32_t mode) {
    const bool switched = isVisible() && mode != Mode;
    Mode = mode;
    if (switched) FormShow();
    show();
    raise();
    activateWindow();
}

void TSelectMidi::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

bool TSelectMidi::eventFilter(QObject* watched, QEvent* event) {
    if (watched == DeviceList->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        OKButtonClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TSelectMidi::SetMidiSystemProblem(const std::string& reason) {
    midiSystemProblem_ = QString::fromStdString(reason);
}

void TSelectMidi::FormShow() {
    DeviceList->clear();
    const bool input = Mode == INPUT_MODE;
    // Devices may have come or gone since the link opened its ports; the link reuses this
    // listing when OK replaces it.
    midi_.Relist(input ? PortKind::Input : PortKind::Output);
    const int count = input ? midi_.InputCount() : midi_.OutputCount();
    int listed = 0;
    for (int number = 0; number < count && listed < static_cast<int>(DeviceIds.size()); ++number) {
        // A device the system cannot describe is left out; the others keep their numbers.
        const auto name = input ? midi_.InputName(number) : midi_.OutputName(number);
        if (!name) continue;
        auto* const item = new QListWidgetItem(QString::fromStdString(*name), DeviceList);
        item->setSizeHint(QSize(0, 13));
        // The name exactly as the system gives it, which is what the link compares.
        item->setData(Qt::UserRole, QByteArray::fromStdString(*name));
        DeviceIds[static_cast<size_t>(listed++)] = number;
    }
    DeviceList->setPlaceholderText(listed > 0 ? QString() : EmptyListReason(count));
    if (listed > 0) DeviceList->setCurrentRow(0);
}

QString TSelectMidi::EmptyListReason(int devices) const {
    if (!midiSystemProblem_.isEmpty()) {
        return midiSystemProblem_.left(1).toUpper() + midiSystemProblem_.mid(1);
    }
    const QString kind = Mode == INPUT_MODE ? QStringLiteral("input") : QStringLiteral("output");
    if (devices > 0) {
        return QStringLiteral("The MIDI system lists %1 %2 device(s) but cannot name any of them.")
            .arg(devices)
            .arg(kind);
    }
    return QStringLiteral("No MIDI %1 device found. Connect the MIDI interface, then open this "
                          "dialog again.")
        .arg(kind);
}

void TSelectMidi::OKButtonClick() {
    const int row = DeviceList->currentRow();
    if (row < 0 || !DeviceList->item(row)->isSelected()) {
        close();
        return;
    }
    // The link is in use by a Check or Program run: it must not be replaced under it.
    if (!mainForm_.LinkIsFree()) return;
    const int32_t device = DeviceIds[static_cast<size_t>(row)];
    const std::string name = DeviceList->item(row)->data(Qt::UserRole).toByteArray().toStdString();
    const bool input = Mode == INPUT_MODE;
    // A store that failed has been shown to the user; the link and the dialog stay as they are.
    if (!settings_.Store(PortChoiceValues(input ? PortKind::Input : PortKind::Output, device, name)))
        return;
    mainForm_.ReplaceLink();
    close();
}

}  // namespace nq480
