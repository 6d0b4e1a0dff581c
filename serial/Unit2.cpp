#include "serial/Unit2.h"

#include <QMetaObject>

#include "serial/ComPort.h"

namespace vt640 {

void ReadComData(ComPort* PortHandle, ReceiveState& rx, PanelSide& panel) {
    if (PortHandle == nullptr) return;

    std::int64_t pending = PortHandle->Pending();
    if (pending < 0) pending = 0;  // the status query failed: nothing pending
    if (pending > static_cast<std::int64_t>(rx.RxBuffer.size())) {
        // More than one poll may take: all pending input is dropped. The assembler keeps its
        // state; a frame cut here fails its length or checksum test at the next CR.
        PortHandle->Purge();
        return;
    }
    if (pending == 0) return;

    const std::size_t count =
        PortHandle->Read(std::span(rx.RxBuffer).first(static_cast<std::size_t>(pending)));

    // The light follows the pending count, not the frames: it moves even when the read failed.
    rx.ReceiveBlink = static_cast<std::uint8_t>((rx.ReceiveBlink + 1) % 3);
    panel.SetReceiveLight(rx.ReceiveBlink == 2 ? LightColour::Green : LightColour::Red);

    rx.Assembler.Feed(std::span<const std::uint8_t>(rx.RxBuffer).first(count),
                      [&panel](const Reading& reading) { panel.ShowReading(reading); });
}

void ReaderWake::Notify() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
    }
    changed_.notify_all();
}

std::uint64_t ReaderWake::Generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

void ReaderWake::WaitFor(std::uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return generation_ != seen; });
}

// One reader's requests to the UI thread. Shared with the queued calls, which may still be in the
// UI thread's queue when the reader object is gone; a request is served once, whoever comes first.
struct TReadThread::Call {
    std::function<void()> poll;
    std::mutex mutex;
    std::condition_variable done;
    std::uint64_t requested = 0;
    std::uint64_t served = 0;
    bool running = false;

    void Serve(std::uint64_t request) {
        {
            std::lock_guard lock(mutex);
            if (served >= request || running) return;
            running = true;
        }
        struct Finish {
            Call& call;
            std::uint64_t request;
            ~Finish() {
                {
                    std::lock_guard lock(call.mutex);
                    call.running = false;
                    if (call.served < request) call.served = request;
                }
                call.done.notify_all();
            }
        } finish{*this, request};
        poll();
    }
};

TReadThread::TReadThread(QObject& ui, std::function<void()> poll, std::shared_ptr<ReaderWake> wake,
                         Options options)
    : ui_(ui), wake_(std::move(wake)), call_(std::make_shared<Call>()), options_(options) {
    call_->poll = std::move(poll);
}

TReadThread::~TReadThread() {
    RequestStop();
    CancelPending();
    wait();
}

void TReadThread::RequestStop() {
    StopRequested_.store(true);
    wake_->Notify();
}

void TReadThread::ServePending() {
    std::uint64_t request = 0;
    {
        std::lock_guard lock(call_->mutex);
        if (call_->served >= call_->requested || call_->running) return;
        request = call_->requested;
    }
    call_->Serve(request);
}

void TReadThread::CancelPending() {
    {
        std::lock_guard lock(call_->mutex);
        call_->served = call_->requested;
    }
    call_->done.notify_all();
}

bool TReadThread::WaitingForUi() const {
    std::lock_guard lock(call_->mutex);
    return call_->served < call_->requested;
}

void TReadThread::RunOnUiThread() {
    std::uint64_t request = 0;
    {
        std::lock_guard lock(call_->mutex);
        request = ++call_->requested;
    }
    QMetaObject::invokeMethod(
        &ui_, [call = call_, request] { call->Serve(request); }, Qt::QueuedConnection);
    std::unique_lock lock(call_->mutex);
    call_->done.wait(lock, [&] { return call_->served >= request; });
}

void TReadThread::run() {
    while (!StopRequested()) {
        const std::uint64_t seen = wake_->Generation();
        RunOnUiThread();
        if (!options_.waitBetweenPolls || StopRequested()) continue;
        wake_->WaitFor(seen, options_.fallback);
    }
}

}  // namespace vt640
