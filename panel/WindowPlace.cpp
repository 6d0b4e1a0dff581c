// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/WindowPlace.h"

#include <algorithm>

namespace vt640 {

QPoint StartPlace(const QRect& available, const QSize& outer, QPoint wanted) {
    const int x = std::min(wanted.x(), available.x() + available.width() - outer.width());
    const int y = std::min(wanted.y(), available.y() + available.height() - outer.height());
    return {std::max(x, available.x()), std::max(y, available.y())};
}

}  // namespace vt640
