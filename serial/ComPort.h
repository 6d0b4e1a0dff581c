// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One open serial device: the port layer under the connection operations. An object of this
// class is always open; closing it is destroying it, so a handle can never be closed and kept.

#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

class QSerialPort;

namespace vt640 {

class ComPort {
public:
    enum class OpenStatus {
        Opened,
        NotOpened,        // missing, busy, refused: "You choice COM port is not exist."
        SettingsRefused,  // opened, but the line settings could not be read or written
    };
    struct OpenResult {
        OpenStatus status = OpenStatus::NotOpened;
        // Set for Opened, and for SettingsRefused when the device is still held (it must stay
        // held until the operator has read the message).
        std::unique_ptr<ComPort> port;
        QString detail;
    };

    struct Callbacks {
        std::function<void()> activity;  // input arrived or the port reported an error
        std::function<void()> error;     // an error that was not a hang-up (counted, then ignored)
        std::function<void()> hungUp;  // far end gone; called once, from inside Qt: defer the drop
    };

    // Exclusive open (UUCP lock and TIOCEXCL), raw, 8N1 at baudRate; flow control as the device
    // had it.
    static OpenResult Open(const std::filesystem::path& device, std::int32_t baudRate,
                           Callbacks callbacks);

    ~ComPort();
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    // Queues the bytes and hands what the driver takes at once; never blocks. The rest follows
    // from the event loop, nothing is dropped.
    void Write(std::span<const std::uint8_t> bytes);

    // Bytes received and not yet read: Qt's buffer plus the driver's queue. -1 when the driver
    // cannot be asked.
    std::int64_t Pending() const;

    // Reads up to out.size() bytes of what is pending; never waits.
    std::size_t Read(std::span<std::uint8_t> out);

    // Discards all pending input.
    void Purge();

    int Handle() const;
    std::int32_t BaudRate() const;
    std::int64_t QueuedForWrite() const;

private:
    ComPort(std::unique_ptr<QSerialPort> port, Callbacks callbacks);
    void OnError(int error);
    void RearmReading();

    std::unique_ptr<QSerialPort> port_;
    Callbacks callbacks_;
    bool hungUp_ = false;
};

// Baud rate of ComboBox3 row: 0..5 -> 2400..57600; anything else (no row) -> 9600.
std::int32_t PcBaudRate(int row);

}  // namespace vt640
