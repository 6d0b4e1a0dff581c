// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/Fonts.h"

#include <QFont>
#include <QString>

namespace vt640 {

// Adds three family names to Qt's application-wide substitution table, which Qt consults when a
// requested family is not installed, so an installed original still wins.
void RegisterFontSubstitutes() {
    // fonts-arphic-uming, fonts-arphic-ukai and fonts-comic-neue (scripts/install-deps).
    QFont::insertSubstitution(QStringLiteral("新宋体"), QStringLiteral("AR PL UMing CN"));
    QFont::insertSubstitution(QStringLiteral("楷体_GB2312"), QStringLiteral("AR PL UKai CN"));
    QFont::insertSubstitution(QStringLiteral("Comic Sans MS"), QStringLiteral("Comic Neue"));
}

}  // namespace vt640
