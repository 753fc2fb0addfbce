#include "app/BusyCursor.h"

#include <algorithm>
#include <ranges>

namespace nq480 {

BusyCursor::BusyCursor(std::initializer_list<QWidget*> forms) {
    for (QWidget* form : forms) {
        if (!form) continue;
        Wait(form);
        // A widget with a cursor of its own (the log's text cursor) would not show its form's.
        for (QWidget* child : form->findChildren<QWidget*>()) {
            if (child->testAttribute(Qt::WA_SetCursor)) Wait(child);
        }
    }
}

BusyCursor::~BusyCursor() {
    for (const Saved& saved : std::views::reverse(saved_)) {
        if (!saved.widget) continue;
        if (saved.own) {
            saved.widget->setCursor(*saved.own);
        } else {
            saved.widget->unsetCursor();
        }
    }
}

void BusyCursor::Wait(QWidget* widget) {
    // The dialogs are children of the main form too; a second save would keep the wait cursor.
    if (std::ranges::any_of(saved_, [&](const Saved& saved) { return saved.widget == widget; })) {
        return;
    }
    saved_.push_back({widget, widget->testAttribute(Qt::WA_SetCursor)
                                  ? std::optional<QCursor>(widget->cursor())
                                  : std::nullopt});
    widget->setCursor(Qt::WaitCursor);
}

}  // namespace nq480
