// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tool's single serial connection and its readers, as the panel drives it.
//
// Members end in an underscore; where the state has a name of its own in the tool's design
// (PortHandle, PortOpen, PortNumbers, ReadThread) that name comes before it.

#include <QObject>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "serial/PanelSide.h"
#include "serial/Unit2.h"

namespace vt640 {

class ComPort;

class SerialLink : public QObject {
    Q_OBJECT
public:
    explicit SerialLink(PanelSide& panel, QObject* parent = nullptr);
    ~SerialLink() override;  // stops and joins every reader

    // Connection operations.
    void ScanComPorts();
    void OpenComPort();
    void CloseComPort();
    void ReopenComPort();
    void ReleasePort();
    void SendFrame(std::span<const std::uint8_t> frame);

    bool PortOpen() const;
    bool HasPort() const;  // PortHandle holds an open port

    // Panel handlers that drive the connection.
    void Button3Click();
    void ComboBox1Change();
    void ComboBox3Change();

    // At exit, after ReleasePort: asks every reader to stop and waits for each while still serving
    // the UI thread's events, so a reader blocked in its call to the UI thread can finish.
    // (It serves the one request such a reader waits for directly; no nested event loop runs.)
    void StopReaders();

    // Entry k: port number minus 1 of row k of the port list. Every listed port has one.
    std::span<const std::uint8_t> PortNumbers() const { return PortNumbers_; }

    // Figures for tests and benchmarks.
    struct Stats {
        std::uint64_t polls = 0;       // ReadComData runs
        std::uint64_t portErrors = 0;  // error reports of the port that were not a hang-up
        std::uint64_t hangUps = 0;     // devices closed underneath because the far end went away
    };
    const Stats& LinkStats() const { return stats_; }
    std::size_t ReaderCount() const { return readers_.size(); }
    bool ReaderWaitingForUi() const;  // some reader has queued a poll that has not run yet
    // Bench only: the reader with no pause between polls, for comparison.
    void SetReaderOptions(TReadThread::Options options) { readerOptions_ = options; }

private:
    void SetPortHandle(std::unique_ptr<ComPort> port);
    void StartReader();
    void StopCurrentReader();
    void OnReaderFinished(std::uint64_t id);
    void Poll();

    PanelSide& panel_;
    std::unique_ptr<ComPort> PortHandle_;  // null is the invalid-handle value
    std::uint64_t portSerial_ = 0;         // tells a dropped handle from its successor
    bool PortOpen_ = false;
    std::vector<std::uint8_t> PortNumbers_;
    ReceiveState rx_;

    UiCallQueue ui_;  // outlives the readers, which post to it
    std::shared_ptr<ReaderWake> wake_;
    TReadThread::Options readerOptions_;
    struct Reader {
        std::uint64_t id;
        std::unique_ptr<TReadThread> thread;
    };
    std::vector<Reader> readers_;  // running or finishing
    std::uint64_t readerSerial_ = 0;
    TReadThread* ReadThread_ = nullptr;  // the current one, not yet told to stop
    Stats stats_;
};

}  // namespace vt640
