/*
 * Keeps each log line as one block of the text document, so a line's index is its block number;
 * this holds while no text brings a newline of its own.
 */
#include "app/StatusMemo.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace nq480 {

StatusMemo::StatusMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

void StatusMemo::AppendLine(const QString& text) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // A cleared document still has one empty block, which the first line fills.
    if (lineCount_ > 0) cursor.insertBlock();
    cursor.insertText(text);
    ++lineCount_;
    // The newest line is the one to read.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void StatusMemo::ReplaceLine(int index, const QString& text) {
    if (index < 0 || index >= lineCount_) return;
    QTextCursor cursor(document()->findBlockByNumber(index));
    // The selection ends before the block's separator, so later lines keep their indexes.
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(text);
}

void StatusMemo::Clear() {
    clear();
    lineCount_ = 0;
}

QStringList StatusMemo::Lines() const {
    // Splitting an empty text would give one empty string.
    if (lineCount_ == 0) return {};
    return toPlainText().split(QLatin1Char('\n'));
}

}  // namespace nq480
