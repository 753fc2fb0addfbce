#pragma once
// The wait cursor over some forms and every widget on them, for as long as it lives; each
// widget gets its own cursor back afterwards. Only these forms: the dialogs that a run opens
// (choosing a file, a message) take input as usual and keep the usual cursor.
#include <QCursor>
#include <QPointer>
#include <QWidget>
#include <initializer_list>
#include <optional>
#include <vector>

namespace nq480 {

class BusyCursor {
public:
    explicit BusyCursor(std::initializer_list<QWidget*> forms);
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    struct Saved {
        QPointer<QWidget> widget;
        std::optional<QCursor> own;  // nothing: it showed its parent's
    };
    void Wait(QWidget* widget);

    std::vector<Saved> saved_;
};

}  // namespace nq480
