// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Calibrate.h"

#include <cmath>

#include "cli/Command.h"
#include "cli/Console.h"
#include "cli/ReadOutput.h"
#include "protocol/Commands.h"
#include "protocol/ModuleCodes.h"

namespace vt640::cli {
namespace {

bool WithinOneDivision(double reading, double target, double d) {
    return std::abs(reading - target) <= d * (1.0 + 1e-9);
}

std::string Shown(const std::optional<double>& v, int decimals) {
    return v ? DecimalText(*v, static_cast<unsigned>(decimals)) : std::string("-");
}

}  // namespace

CalibrateOptions& AddCalibrateCommand(CLI::App& app) {
    CLI::App* c = app.add_subcommand(
        "calibrate",
        "Guided zero and span: empty the scale, ZERO SPAN, place the reference weight, ANY SPAN, "
        "each step only once the reading has settled and each checked; writes a record and a "
        "report. Exit 0 when both checks pass, 1 when a step fails or is aborted");
    auto& o = CommandOptions<CalibrateOptions>(*c);
    c->add_option_function<std::string>(
         "--span-weight", [&o](const std::string& t) { o.spanWeight = ParseNumber(t); },
         "The reference weight in display units (at POINT 0 one unit is one count)")
        ->required()
        ->check(DisplayNumber())
        ->check(CLI::Validator(
            [](std::string& t) -> std::string {
                return ParseNumber(t) > 0 ? "" : "must be more than 0, got '" + t + "'";
            },
            ""))
        ->type_name("W");
    c->add_flag("--full-span", o.fullSpan,
                "Calibrate with FULL SPAN (the module's full load) instead of ANY SPAN W; the "
                "reading is then checked against W all the same");
    AddGuidedOptions(*c, o.guided);
    c->footer(
        "At each prompt press Enter once the load is in place, or q to abort; nothing is sent "
        "after an abort or a failure. With --step-command the command places the load: it is "
        "run as CMD zero 0, then CMD span W.\n"
        "Example: vt640ctl calibrate --port COM5 --span-weight 30000 --weight-id 30000=W-17 "
        "--operator 'A. Tester' --record cal.json --report cal.pdf");
    return o;
}

int RunCalibrate(const CalibrateOptions& o, SignalWatch& stop) {
    return WithPortErrorsReported([&] {
        GuidedRun run(o.guided, "calibration", stop);
        auto& record = run.record();
        record.calibration.emplace();
        record.calibration->spanWeight = o.spanWeight;
        record.calibration->fullSpan = o.fullSpan;
        auto& result = *record.calibration;
        const int row = o.guided.module - 1;
        const std::string id = record.WeightIdOf(o.spanWeight);
        const std::string weight = LoadText(o.spanWeight) + (id.empty() ? "" : " (" + id + ")");

        // Zero: empty, settled, ZERO SPAN, and the reading must then be 0 within one division.
        if (run.Place("zero", 0, "Remove all load from the scale.")) {
            result.zeroBefore = run.Settle("zero", 0);
            if (result.zeroBefore && run.Send(ZeroSpanCommand(row), "ZERO SPAN")) {
                result.zeroAfter = run.Settle("zero-check", 0);
                if (result.zeroAfter) {
                    result.zeroPass = WithinOneDivision(*result.zeroAfter, 0, run.division());
                    if (!*result.zeroPass)
                        run.Fail("after ZERO SPAN the scale reads " +
                                 DecimalText(*result.zeroAfter, 3) +
                                 ", not 0 within one division (" + LoadText(run.division()) + ")");
                }
            }
        }

        // Span: the reference weight, settled, ANY SPAN W, and the reading must then be W.
        if (run.Place("span", o.spanWeight,
                      "Place the reference weight " + weight + " on the scale.")) {
            result.spanBefore = run.Settle("span", o.spanWeight);
            if (result.spanBefore) {
                const int decimals = record.decimals.value_or(0);
                const double counts = std::round(o.spanWeight * std::pow(10.0, decimals));
                if (std::abs(counts - o.spanWeight * std::pow(10.0, decimals)) >
                    1e-6 * std::max(1.0, counts))
                    run.Fail("the span weight " + LoadText(o.spanWeight) +
                             " has more decimals than the "
                             "module shows (" +
                             std::to_string(decimals) + ")");
                else if (counts > kMaxWeight)
                    run.Fail("the span weight " + LoadText(o.spanWeight) + " is " +
                             LoadText(counts) + " counts at " + std::to_string(decimals) +
                             " decimals; ANY SPAN carries at most " + std::to_string(kMaxWeight));
                const bool sent =
                    o.fullSpan ? run.Send(FullSpanCommand(row), "FULL SPAN")
                               : run.Send(AnySpanCommand(row, static_cast<std::int32_t>(counts)),
                                          "ANY SPAN " + LoadText(counts));
                if (sent) {
                    result.spanAfter = run.Settle("span-check", o.spanWeight);
                    if (result.spanAfter) {
                        result.spanPass =
                            WithinOneDivision(*result.spanAfter, o.spanWeight, run.division());
                        if (!*result.spanPass)
                            run.Fail("after " + std::string(o.fullSpan ? "FULL SPAN" : "ANY SPAN") +
                                     " the reference weight reads " +
                                     DecimalText(*result.spanAfter, 3) + ", not " +
                                     LoadText(o.spanWeight) + " within one division (" +
                                     LoadText(run.division()) + ")");
                    }
                }
            }
        }

        const int dv = record.decimals.value_or(0) + 1;
        const bool pass = result.zeroPass.value_or(false) && result.spanPass.value_or(false);
        auto verdictOf = [](const std::optional<bool>& p) {
            return p ? (*p ? "pass" : "FAIL") : "not reached";
        };
        Emit("zero: " + Shown(result.zeroBefore, dv) + " -> ZERO SPAN -> " +
             Shown(result.zeroAfter, dv) + " (" + verdictOf(result.zeroPass) + ")\n" + "span " +
             LoadText(o.spanWeight) + ": " + Shown(result.spanBefore, dv) + " -> " +
             (o.fullSpan ? "FULL SPAN" : "ANY SPAN") + " -> " + Shown(result.spanAfter, dv) + " (" +
             verdictOf(result.spanPass) + ")\n");
        return run.Conclude(pass);
    });
}

}  // namespace vt640::cli
