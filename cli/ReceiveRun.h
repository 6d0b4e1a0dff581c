// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What `read` and `monitor` share: the line opened with its hang-up and Ctrl-C wired to the end
// of the run, the receive loop, standard output that may go away, and how a run ends.

#include <QEventLoop>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/Link.h"
#include "cli/Run.h"

namespace vt640::cli {

class SignalWatch;

class ReceiveRun {
public:
    ReceiveRun(const LinkOptions& link, SignalWatch& stop);
    virtual ~ReceiveRun() = default;
    ReceiveRun(const ReceiveRun&) = delete;
    ReceiveRun& operator=(const ReceiveRun&) = delete;

protected:
    // Bytes off the line, with the local time they were read at.
    virtual void Received(const std::string& time, std::span<const std::uint8_t> bytes) = 0;
    // The run is ending: stop whatever would act again.
    virtual void Finishing() {}

    // Reads everything the line holds now.
    void Receive();
    // One piece of output on stdout. False when it could not be written: the reader went away
    // (the run ends quietly) or the write failed (the run ends with that as its failure).
    bool Out(std::string_view text);
    void Fail(std::string why, int code = kExitPortError);
    void Finish(int code);

    // Runs the event loop until Finish, then closes the port.
    void RunLoop();
    // Prints the failure's line and gives its exit code; nothing when the run did not fail.
    std::optional<int> ReportFailure() const;

    bool finished() const { return finished_; }
    bool outputEnded() const { return outputEnded_; }
    int exitCode() const { return exit_; }

    OpenedLink link_;
    QEventLoop loop_;

private:
    struct Failure {
        std::string why;
        int code;
    };
    bool finished_ = false, outputEnded_ = false;
    int exit_ = kExitOk;
    std::optional<Failure> failure_;
};

}  // namespace vt640::cli
