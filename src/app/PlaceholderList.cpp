/*
 * Paints a text over the list's own painting while the list has no entries.
 */
#include "app/PlaceholderList.h"

#include <QPainter>

namespace nq480 {

void PlaceholderList::setPlaceholderText(const QString& text) {
    placeholderText_ = text;
    // The text is drawn on the viewport, so a repaint of the list's frame alone would not show it.
    viewport()->update();
}

void PlaceholderList::paintEvent(QPaintEvent* event) {
    QListWidget::paintEvent(event);
    if (count() > 0 || placeholderText_.isEmpty()) return;
    QPainter painter(viewport());
    painter.setPen(palette().placeholderText().color());
    constexpr int MARGIN = 4;
    painter.drawText(viewport()->rect().adjusted(MARGIN, MARGIN, -MARGIN, -MARGIN),
                     Qt::AlignCenter | Qt::TextWordWrap, placeholderText_);
}

}  // namespace nq480
