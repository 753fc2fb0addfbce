#pragma once
// A list box that says why it is empty: while it holds no entry, its placeholder text is drawn
// where the entries would be. The text is no entry, so nothing in it can be selected or chosen.
#include <QListWidget>
#include <QString>

namespace nq480 {

class PlaceholderList : public QListWidget {
    Q_OBJECT

public:
    using QListWidget::QListWidget;

    QString placeholderText() const { return placeholderText_; }
    void setPlaceholderText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString placeholderText_;
};

}  // namespace nq480
