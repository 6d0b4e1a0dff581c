#pragma once
// The receive side: TReadThread, which has the UI thread run one receive poll after another, and
// ReadComData, that poll.
//
// Every poll runs on the UI thread, so the port, the assembler and the panel are touched by one
// thread only. Between polls the reader sleeps until something can have changed (input, a port
// error or hang-up, a new PortHandle, a stop), with a slow fallback as a safety net, instead of
// asking again at once and keeping a core busy.

#include <QThread>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "protocol/FrameAssembler.h"
#include "serial/PanelSide.h"

namespace vt640 {

class ComPort;

// What one poll works on. Lives for the whole run and is never reset.
struct ReceiveState {
    std::array<std::uint8_t, 1024> RxBuffer{};
    std::uint8_t ReceiveBlink = 0;  // phase of the REC light: 0, 1, 2
    FrameAssembler Assembler;
};

// One receive poll, on the UI thread. No port: nothing. More than RxBuffer holds pending: the
// input is discarded. Otherwise the pending bytes are read, the REC light moves, and the bytes go
// to the assembler in order, each reading shown before the next byte is fed.
void ReadComData(ComPort* PortHandle, ReceiveState& rx, PanelSide& panel);

// Wakes sleeping readers. Shared by every reader of one link.
class ReaderWake {
public:
    void Notify();
    std::uint64_t Generation() const;
    // Returns once Notify has been called after `seen` was read, or when the timeout has passed.
    void WaitFor(std::uint64_t seen, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t generation_ = 0;
};

class TReadThread : public QThread {
public:
    struct Options {
        bool waitBetweenPolls = true;               // false: poll again at once (bench only)
        std::chrono::milliseconds fallback{250};    // longest sleep between two polls
    };

    // `poll` is run on the thread of `ui` for every request.
    TReadThread(QObject& ui, std::function<void()> poll, std::shared_ptr<ReaderWake> wake,
                Options options);
    ~TReadThread() override;  // only once the thread has finished

    // Any thread; does not wait. The request already made is still served.
    void RequestStop();
    bool StopRequested() const { return StopRequested_.load(); }

    // UI thread, while joining: run the poll the reader is blocked on now, if any, without going
    // through the event queue. Lets the UI thread join a reader without a deadlock.
    void ServePending();
    // UI thread, when the poll can no longer run (the link is going away): release the reader.
    void CancelPending();
    // A request has been queued and not yet served.
    bool WaitingForUi() const;

protected:
    void run() override;

private:
    // The blocking call into the UI thread: queue the poll there and wait until it has run.
    void RunOnUiThread();

    struct Call;
    QObject& ui_;
    std::function<void()> poll_;
    std::shared_ptr<ReaderWake> wake_;
    std::shared_ptr<Call> call_;
    Options options_;
    std::atomic<bool> StopRequested_{false};
};

}  // namespace vt640
