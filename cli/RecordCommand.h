// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// vt640ctl record: a recording made by `read --record` or the panel, read without an SQL client.
//   record summary FILE                    the sessions and their counts
//   record export FILE --format csv|json   every reading, in order

#include <CLI/CLI.hpp>
#include <filesystem>

#include "cli/Run.h"

namespace vt640::cli {

struct RecordOptions {
    enum class Action { Summary, Export } action = Action::Summary;
    std::filesystem::path file;
    enum class Format { Csv, Json } format = Format::Csv;
};

RecordOptions& AddRecordCommand(CLI::App& app);
int RunRecord(const RecordOptions& options);

// For `read --record FILE`: the file name must choose a format (.sqlite, .db, .csv).
CLI::Validator RecordingName();

}  // namespace vt640::cli
