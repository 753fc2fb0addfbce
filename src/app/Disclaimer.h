#pragma once
// The disclaimer dialog: a fixed notice and an OK button that Enter and Escape both press.
// Modeless and reused: closing only hides it, and its text is set once.
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/DisclaimerText.h"

namespace nq480 {

class TDisclaimerForm : public QDialog {
    Q_OBJECT

public:
    explicit TDisclaimerForm(QWidget* owner);

    QPlainTextEdit* Memo1;
    QPushButton* Button1;

    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;
};

}  // namespace nq480
