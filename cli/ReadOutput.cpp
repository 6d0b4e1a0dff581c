// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ReadOutput.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "cli/UsageError.h"
#include "protocol/ReadingText.h"

namespace vt640::cli {
namespace {

std::string PadLeft(std::string_view s, std::size_t width) {
    return std::string(width > s.size() ? width - s.size() : 0, ' ') + std::string(s);
}
std::string PadRight(std::string_view s, std::size_t width) {
    return std::string(s) + std::string(width > s.size() ? width - s.size() : 0, ' ');
}

const char* Bool(bool b) {
    return b ? "true" : "false";
}

// Table columns: the time is always 29 characters; a value is at most 11 ("4294967.295").
constexpr std::size_t kTimeWidth = 29, kModuleWidth = 8, kSignWidth = 4, kValueWidth = 11,
                      kDecimalsWidth = 9;

std::string OrNull(const std::optional<Reading>& r) {
    return r ? SignedText(*r) : "null";
}

}  // namespace

OutputFormat ParseOutputFormat(std::string_view text) {
    if (text == "table") return OutputFormat::Table;
    if (text == "csv") return OutputFormat::Csv;
    if (text == "json") return OutputFormat::Json;
    throw UsageError("--format must be one of table|csv|json, got '" + std::string(text) + "'");
}

std::string FormatTimestamp(std::chrono::system_clock::time_point t,
                            std::chrono::seconds utcOffset) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(t + utcOffset);
    const auto day = floor<days>(ms);
    const year_month_day ymd{day};
    const hh_mm_ss hms{ms - day};
    const long off = static_cast<long>(utcOffset.count());
    const long offAbs = off < 0 ? -off : off;
    std::array<char, 128> buf{};  // room for any value of every field
    std::snprintf(buf.data(), buf.size(), "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ld%c%02ld:%02ld",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<long>(hms.hours().count()),
                  static_cast<long>(hms.minutes().count()),
                  static_cast<long>(hms.seconds().count()),
                  static_cast<long>(hms.subseconds().count()), off < 0 ? '-' : '+', offAbs / 3600,
                  offAbs % 3600 / 60);
    return buf.data();
}

std::string LocalTimestamp(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&secs, &local);
    return FormatTimestamp(t, std::chrono::seconds(local.tm_gmtoff));
}

std::string SignedText(const Reading& r) {
    return std::string(SignText(r.Negative)) + ReadingText(r.Value, r.Decimals);
}

std::string DecimalText(double v, unsigned decimals) {
    std::array<char, 64> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed,
                                   static_cast<int>(decimals));
    return std::string(buf.data(), res.ptr);
}

std::string ReadingHeader(OutputFormat f, bool withModule) {
    switch (f) {
        case OutputFormat::Table:
            return PadRight("time", kTimeWidth) + "  " +
                   (withModule ? PadRight("module", kModuleWidth) : "") +
                   PadRight("sign", kSignWidth) + PadLeft("value", kValueWidth) + "  " +
                   PadRight("decimals", kDecimalsWidth) + "stable\n";
        case OutputFormat::Csv:
            return withModule ? "time,module,sign,value,decimals,stable,weight\n"
                              : "time,sign,value,decimals,stable,weight\n";
        case OutputFormat::Json:
            return {};
    }
    return {};
}

std::string ReadingLine(OutputFormat f, std::string_view time, const Reading& r,
                        std::optional<int> module) {
    const std::string value = ReadingText(r.Value, r.Decimals);
    const std::string sign = SignText(r.Negative);
    const std::string decimals = std::to_string(r.Decimals);
    const std::string number = module ? std::to_string(*module) : "";
    switch (f) {
        case OutputFormat::Table:
            return PadRight(time, kTimeWidth) + "  " +
                   (module ? PadRight(number, kModuleWidth) : "") + PadRight(sign, kSignWidth) +
                   PadLeft(value, kValueWidth) + "  " + PadRight(decimals, kDecimalsWidth) +
                   (r.Stable ? "yes" : "no") + "\n";
        case OutputFormat::Csv:
            return std::string(time) + "," + (module ? number + "," : "") + sign + "," + value +
                   "," + decimals + "," + Bool(r.Stable) + "," + sign + value + "\n";
        case OutputFormat::Json:
            return R"({"type":"reading","time":")" + std::string(time) + "\"" +
                   (module ? R"(,"module":)" + number : "") + R"(,"sign":")" + sign +
                   R"(","value":")" + value + R"(","decimals":)" + decimals + R"(,"stable":)" +
                   Bool(r.Stable) + R"(,"weight":)" + sign + value + "}\n";
    }
    return {};
}

std::string SummaryText(OutputFormat f, const ReadStats& s, std::string_view perModule) {
    const auto mean = s.mean();
    if (f == OutputFormat::Json) {
        return R"({"type":"summary","frames_sent":)" + std::to_string(s.framesSent()) +
               R"(,"readings":)" + std::to_string(s.readings()) + R"(,"dropped":)" +
               std::to_string(s.dropped()) + R"(,"bad_frames":)" + std::to_string(s.badFrames()) +
               R"(,"min":)" + OrNull(s.min()) + R"(,"max":)" + OrNull(s.max()) + R"(,"mean":)" +
               (mean ? DecimalText(*mean, s.maxDecimals() + 1) : "null") +
               (perModule.empty() ? "" : R"(,"modules":[)" + std::string(perModule) + "]") + "}\n";
    }
    std::string text = "summary: " + std::to_string(s.framesSent()) + " frames sent, " +
                       std::to_string(s.readings()) + " readings, " + std::to_string(s.dropped()) +
                       " dropped, " + std::to_string(s.badFrames()) + " bad frames";
    if (mean)
        text += ", min " + SignedText(*s.min()) + ", max " + SignedText(*s.max()) + ", mean " +
                DecimalText(*mean, s.maxDecimals() + 1);
    // The module lines first, so that the summary proper stays the last line.
    return std::string(perModule) + text + "\n";
}

}  // namespace vt640::cli
