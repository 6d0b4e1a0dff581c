// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One line of vt640ctl's JSON output as an object; a line that is no JSON fails the test.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <string>

namespace vt640::test {

inline QJsonObject Json(const std::string& line) {
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    return doc.object();
}

}  // namespace vt640::test
