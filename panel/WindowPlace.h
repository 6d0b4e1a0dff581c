// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace vt640 {

// The layout's place of the window's outer top-left corner.
inline constexpr QPoint kStartPlace{197, 476};

// Where the outer top-left corner goes: the wanted place, moved in just enough that the whole
// window lies on the available area; on an area smaller than the window, its top-left does.
QPoint StartPlace(const QRect& available, const QSize& outer, QPoint wanted = kStartPlace);

// A usual window manager's frame, for the place chosen before the window is framed.
inline constexpr QMargins kFrameGuess{4, 30, 4, 4};

// Shows the window with its outer top-left at StartPlace on the screen under `wanted`. The frame
// is guessed until the window manager has framed the window; at the first expose the window is
// moved to the place its real frame gives, if that differs.
void ShowAtPlace(QWidget& window, QPoint wanted = kStartPlace, QMargins frameGuess = kFrameGuess);

}  // namespace vt640
