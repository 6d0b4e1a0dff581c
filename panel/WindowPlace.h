// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace vt640 {

// The layout's place of the window's outer top-left corner.
inline constexpr QPoint kStartPlace{197, 476};

// Where the outer top-left corner goes: the wanted place, moved in just enough that the whole
// window lies on the available area; on an area smaller than the window, its top-left does.
QPoint StartPlace(const QRect& available, const QSize& outer, QPoint wanted = kStartPlace);

}  // namespace vt640
