#include "app/AppIcon.h"

#include <QDirIterator>

namespace nq480 {

QIcon ApplicationIcon() {
    QIcon icon;
    // Each size drawn for its own: a window manager that wants 16 pixels gets the 16-pixel
    // drawing, not the large one shrunk.
    QDirIterator sizes(QStringLiteral(":/icons"), {QStringLiteral("nq480-programmer-*.png")});
    while (sizes.hasNext()) icon.addFile(sizes.next());
    return icon;
}

}  // namespace nq480
