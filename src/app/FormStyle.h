#pragma once
// The look every form of the application shares: 8-point sans serif text, as the forms were
// laid out for; figures are pixels at 96 dpi, which Qt scales at other densities.
#include <QFont>

namespace nq480 {

inline QFont FormFont() {
    QFont font(QStringLiteral("MS Sans Serif"), 8);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

inline QFont BoldFormFont() {
    QFont font = FormFont();
    font.setBold(true);
    return font;
}

}  // namespace nq480
