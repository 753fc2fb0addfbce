/*
 * Builds a fixed-size dialog with the disclaimer text in a scrolling box above an OK button; the
 * constructor lays it out once, and each showing puts the focus on the button.
 */
#include "app/Disclaimer.h"

#include <QStringList>

#include "app/FormStyle.h"

namespace nq480 {

TDisclaimerForm::TDisclaimerForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("DisclaimerForm"));
    setWindowTitle(QStringLiteral("Disclaimer"));
    setFont(FormFont());
    setFixedSize(296, 222);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(8, 8, 281, 177);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QStringList lines;
    for (const std::string_view line : DisclaimerLines) {
        // The length goes along because a string_view need not end in a null.
        lines << QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    }
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));

    Button1 = new QPushButton(QStringLiteral("&OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(112, 192, 81, 25);
    Button1->setFont(BoldFormFont());
    Button1->setDefault(true);  // Enter presses it; Escape closes the dialog as QDialog does
    connect(Button1, &QPushButton::clicked, this, &TDisclaimerForm::Button1Click);

    // The box was created first, so without this Tab would reach it before the button.
    setTabOrder(Button1, Memo1);
}

// QDialog turns close() into a rejection, so exec() returns Rejected even after OK.
void TDisclaimerForm::Button1Click() { close(); }

void TDisclaimerForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Repeated at each showing, since a reused dialog may have been left with the focus in the
    // box.
    Button1->setFocus();
}

}  // namespace nq480
