#pragma once
// The application's icon, built into the program in every size the desktop entry installs, so
// the windows have it wherever the program runs from.
#include <QIcon>

namespace nq480 {

QIcon ApplicationIcon();

}  // namespace nq480
