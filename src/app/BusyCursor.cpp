#include "app/BusyCursor.h"

#include <algorithm>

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
    // In reverse, by hand: clang 14 cannot compile libstdc++ 12's reverse view.
    for (auto each = saved_.rbegin(); each != saved_.rend(); ++each) {
        const Saved& saved = *each;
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
