#pragma once
// The status log's memo: a read-only list of lines that only grows, except when the
// instructions replace it. It keeps its own line count because an empty text document cannot
// tell "no lines" from "one empty line", and the log adds empty lines on purpose.
#include <QPlainTextEdit>
#include <QStringList>

namespace nq480 {

class StatusMemo : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit StatusMemo(QWidget* parent);

    void AppendLine(const QString& text);
    void ReplaceLine(int index, const QString& text);
    void Clear();
    QStringList Lines() const;

private:
    int lineCount_ = 0;
};

}  // namespace nq480
