// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/SerialLink.h"

#include <QMetaObject>
#include <algorithm>

#include "serial/ComPort.h"
#include "serial/ComPortMap.h"
#include "serial/PortProbe.h"

namespace vt640 {
namespace {

const QString kNotExist = QStringLiteral("You choice COM port is not exist.");
const QString kSettingWrong = QStringLiteral("COM port setting is wrong.");
const QString kOpenCaption = QStringLiteral("OPEN COM");
const QString kCloseCaption = QStringLiteral("CLOSE COM");
const QString kCloseHint = QStringLiteral("Click to close COM port.");
const QString kOpenHint = QStringLiteral("Click to open com port.");  // lower-case "com" here

}  // namespace

SerialLink::SerialLink(PanelSide& panel, QObject* parent)
    : QObject(parent), panel_(panel), wake_(std::make_shared<ReaderWake>()) {}

SerialLink::~SerialLink() {
    // The panel may be half gone by now: release the readers without running their polls.
    for (auto& reader : readers_) reader.thread->RequestStop();
    for (auto& reader : readers_) {
        while (!reader.thread->Join(std::chrono::milliseconds(2))) reader.thread->CancelPending();
    }
    readers_.clear();
    PortHandle_.reset();
}

void SerialLink::ScanComPorts() {
    panel_.ClearPortList();
    SetPortHandle(nullptr);
    PortNumbers_.clear();

    const PortMapConfig config = PortMapConfig::FromEnvironment();
    bool opened = false;
    for (int n = 1; n <= kComPortCount; ++n) {
        const ProbeResult probe = ProbeComPort(n, config, SystemFileSystem());
        if (!probe.Listed()) continue;
        panel_.AddPortRow(QString::fromStdString(ComName(n)));
        PortNumbers_.push_back(static_cast<std::uint8_t>(n - 1));
        // Row 0 becomes the selection once any device opened, even when row 0 itself is busy.
        if (probe.state == PortState::Free && !opened) {
            opened = true;
            panel_.SelectPortRow(0);
        }
    }
}

void SerialLink::OpenComPort() {
    const int row = panel_.PortRow();
    std::optional<std::filesystem::path> device;
    // No row selected, or a row without a port number: the device does not exist for us.
    if (row >= 0 && static_cast<std::size_t>(row) < PortNumbers_.size())
        device = ResolveComPort(PortNumbers_[static_cast<std::size_t>(row)] + 1);

    ComPort::OpenResult result;
    if (device) {
        const std::uint64_t serial = portSerial_ + 1;  // the serial SetPortHandle will give it
        ComPort::Callbacks callbacks;
        callbacks.activity = [this] { wake_->Notify(); };
        callbacks.gatherBursts = true;  // one poll, one REC step, per reply
        callbacks.error = [this] { ++stats_.portErrors; };
        callbacks.hungUp = [this, serial] {
            ++stats_.hangUps;
            // Called from inside the port's own signal: drop it from the event loop instead.
            QMetaObject::invokeMethod(
                this,
                [this, serial] {
                    if (portSerial_ == serial && PortHandle_) SetPortHandle(nullptr);
                },
                Qt::QueuedConnection);
        };
        result = ComPort::Open(*device, PcBaudRate(panel_.PcBaudRow()), std::move(callbacks));
    }

    switch (result.status) {
        case ComPort::OpenStatus::NotOpened:
            SetPortHandle(nullptr);
            panel_.ShowMessage(kNotExist, kSettingWrong);
            return;
        case ComPort::OpenStatus::SettingsRefused:
            // The device stays held until the box is dismissed, then it is released.
            SetPortHandle(std::move(result.port));
            panel_.ShowMessage(kSettingWrong, kSettingWrong);
            ReleasePort();
            return;
        case ComPort::OpenStatus::Opened:
            SetPortHandle(std::move(result.port));
            PortOpen_ = true;
            panel_.SetButton3Caption(kCloseCaption);
            panel_.SetButton3Hint(kCloseHint);
            return;
    }
}

void SerialLink::CloseComPort() {
    PortOpen_ = false;
    panel_.SetButton3Caption(kOpenCaption);
    ReleasePort();
    StopCurrentReader();
    panel_.SetButton3Hint(kOpenHint);
    panel_.EndAutoReading();
}

void SerialLink::ReopenComPort() {
    ReleasePort();
    StopCurrentReader();
    OpenComPort();
    StartReader();
}

void SerialLink::ReleasePort() {
    SetPortHandle(nullptr);
}

void SerialLink::SendFrame(std::span<const std::uint8_t> frame) {
    // Neither the result nor the count is looked at; without a port the frame goes nowhere.
    if (PortHandle_) PortHandle_->Write(frame);
}

bool SerialLink::PortOpen() const {
    return PortOpen_;
}

bool SerialLink::HasPort() const {
    return PortHandle_ != nullptr;
}

void SerialLink::Button3Click() {
    if (PortOpen_) {
        CloseComPort();
        return;
    }
    // One reader at a time: the one left from a failed open goes before the next starts.
    StopCurrentReader();
    OpenComPort();
    StartReader();
}

void SerialLink::ComboBox1Change() {
    if (PortOpen_) ReopenComPort();
}

void SerialLink::ComboBox3Change() {
    if (PortOpen_) ReopenComPort();
}

void SerialLink::StopReaders() {
    ReadThread_ = nullptr;
    for (auto& reader : readers_) reader.thread->RequestStop();
    for (auto& reader : readers_) {
        while (!reader.thread->Join(std::chrono::milliseconds(2))) reader.thread->ServePending();
    }
    readers_.clear();
}

void SerialLink::SetPortHandle(std::unique_ptr<ComPort> port) {
    // The old port is closed only after PortHandle holds its successor (or none): no moment
    // exists at which it names a closed device.
    PortHandle_ = std::move(port);
    ++portSerial_;
    wake_->Notify();
}

void SerialLink::StartReader() {
    const std::uint64_t id = ++readerSerial_;
    auto reader = std::make_unique<TReadThread>(
        ui_, [this] { Poll(); }, [this, id] { OnReaderFinished(id); }, wake_, readerOptions_);
    ReadThread_ = reader.get();
    readers_.push_back({id, std::move(reader)});
    ReadThread_->Start();
}

void SerialLink::StopCurrentReader() {
    if (ReadThread_ == nullptr) return;
    ReadThread_->RequestStop();
    ReadThread_ = nullptr;
}

void SerialLink::OnReaderFinished(std::uint64_t id) {
    const auto it = std::find_if(readers_.begin(), readers_.end(),
                                 [id](const Reader& r) { return r.id == id; });
    if (it == readers_.end()) return;  // joined by StopReaders already
    if (ReadThread_ == it->thread.get()) ReadThread_ = nullptr;
    readers_.erase(it);  // its body has returned: the join inside is immediate
}

bool SerialLink::ReaderWaitingForUi() const {
    return std::any_of(readers_.begin(), readers_.end(),
                       [](const Reader& r) { return r.thread->WaitingForUi(); });
}

void SerialLink::Poll() {
    ++stats_.polls;
    ReadComData(PortHandle_.get(), rx_, panel_);
}

}  // namespace vt640
