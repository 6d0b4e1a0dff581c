// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The layout names Windows font families; these are the Debian families that stand in for them.

namespace vt640 {

// Must run before the window is created: Qt resolves a family when a widget first uses it.
void RegisterFontSubstitutes();

}  // namespace vt640
