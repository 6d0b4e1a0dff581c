// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/ComPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <QSerialPort>
#include <cerrno>
#include <system_error>

#include "protocol/ModuleCodes.h"
#include "serial/LineSpeed.h"
#include "serial/UniqueFd.h"

namespace vt640 {

namespace {

QSerialPort::FlowControl FlowControlOf(const termios& t) {
    if (t.c_cflag & CRTSCTS) return QSerialPort::HardwareControl;
    if (t.c_iflag & (IXON | IXOFF)) return QSerialPort::SoftwareControl;
    return QSerialPort::NoFlowControl;
}

// Did the driver keep what was asked for? Some adapters accept a rate and quietly use another.
bool LineMatches(int fd, std::int32_t baud) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    const speed_t want = SpeedOfBaud(static_cast<unsigned>(baud)).value_or(B0);
    return (want == B0 || cfgetospeed(&t) == want) && (t.c_cflag & CSIZE) == CS8 &&
           (t.c_cflag & PARENB) == 0 && (t.c_cflag & CSTOPB) == 0;
}

QString ErrnoText(int error) {
    return QString::fromStdString(std::system_category().message(error));
}

}  // namespace

std::int32_t PcBaudRate(int row) {
    // ComboBox3 lists the module's rates.
    return static_cast<std::int32_t>(row >= 0 && row < static_cast<int>(kBaudRates.size())
                                         ? kBaudRates[static_cast<std::size_t>(row)]
                                         : 9600);
}

ComPort::OpenResult ComPort::Open(const std::filesystem::path& device, std::int32_t baudRate,
                                  Callbacks callbacks) {
    // Read the current line settings first, so that flow control stays as the device had it
    // (QSerialPort would otherwise switch it off) and so that a device whose settings cannot be
    // read takes the refusal path rather than being written blind.
    termios current{};
    {
        UniqueFd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!fd.Valid()) return {OpenStatus::NotOpened, nullptr, ErrnoText(errno)};
        if (::tcgetattr(fd.Get(), &current) != 0)
            return {OpenStatus::SettingsRefused, nullptr, ErrnoText(errno)};
    }

    auto serial = std::make_unique<QSerialPort>();
    serial->setPortName(QString::fromStdString(device.string()));
    serial->setBaudRate(baudRate);
    serial->setDataBits(QSerialPort::Data8);
    serial->setParity(QSerialPort::NoParity);
    serial->setStopBits(QSerialPort::OneStop);
    serial->setFlowControl(FlowControlOf(current));
    if (!serial->open(QIODevice::ReadWrite)) {
        // The file opened but a termios call failed: the settings were refused.
        const auto status = serial->error() == QSerialPort::UnsupportedOperationError
                                ? OpenStatus::SettingsRefused
                                : OpenStatus::NotOpened;
        return {status, nullptr, serial->errorString()};
    }
    const bool matches = LineMatches(static_cast<int>(serial->handle()), baudRate);
    std::unique_ptr<ComPort> port(new ComPort(std::move(serial), std::move(callbacks)));
    if (!matches)
        return {OpenStatus::SettingsRefused, std::move(port),
                QStringLiteral("line settings not kept")};
    return {OpenStatus::Opened, std::move(port), QString()};
}

ComPort::ComPort(std::unique_ptr<QSerialPort> port, Callbacks callbacks)
    : port_(std::move(port)), callbacks_(std::move(callbacks)) {
    QObject::connect(port_.get(), &QSerialPort::readyRead, port_.get(), [this] {
        if (callbacks_.activity) callbacks_.activity();
    });
    QObject::connect(port_.get(), &QSerialPort::errorOccurred, port_.get(),
                     [this](QSerialPort::SerialPortError e) { OnError(e); });
}

ComPort::~ComPort() {
    port_->disconnect();  // no callbacks from the close itself
    port_->close();
}

void ComPort::OnError(int error) {
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError) return;
    if (hungUp_) return;  // Qt repeats the error for as long as the device stays open
    if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
        error == QSerialPort::WriteError) {
        // EAGAIN on a full output queue is a ResourceError too; only the line itself tells a
        // hang-up from a busy moment.
        pollfd p{static_cast<int>(port_->handle()), 0, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            hungUp_ = true;
            if (callbacks_.hungUp) callbacks_.hungUp();
            return;
        }
    }
    // Not a hang-up: counted and otherwise ignored. Reading is re-armed by the next poll that finds
    // input (see RearmReading), never from here, so a device that keeps failing cannot spin.
    port_->clearError();
    if (callbacks_.error) callbacks_.error();
    if (callbacks_.activity) callbacks_.activity();
}

void ComPort::Write(std::span<const std::uint8_t> bytes) {
    port_->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    port_->flush();
}

std::int64_t ComPort::Pending() const {
    int driver = 0;
    if (::ioctl(static_cast<int>(port_->handle()), TIOCINQ, &driver) != 0) return -1;
    return port_->bytesAvailable() + driver;
}

std::size_t ComPort::Read(std::span<std::uint8_t> out) {
    if (port_->bytesAvailable() < static_cast<qint64>(out.size())) {
        // Pull what the driver holds into Qt's buffer now instead of waiting for the notifier.
        int driver = 0;
        if (::ioctl(static_cast<int>(port_->handle()), TIOCINQ, &driver) == 0 && driver > 0)
            port_->waitForReadyRead(0);
    }
    const qint64 n =
        port_->read(reinterpret_cast<char*>(out.data()), static_cast<qint64>(out.size()));
    RearmReading();
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void ComPort::Purge() {
    port_->clear(QSerialPort::Input);
    RearmReading();
}

void ComPort::RearmReading() {
    // After an empty read (its notifier fired, but a purge or our own read had taken the bytes)
    // Qt 6.4 reports whatever errno it finds; when that is EAGAIN it switches its read notifier
    // off for good and input would wait for the slow fallback poll. Setting the buffer size
    // switches it on again; when it is on already this costs nothing.
    port_->setReadBufferSize(port_->readBufferSize());
}

int ComPort::Handle() const {
    return static_cast<int>(port_->handle());
}

std::int32_t ComPort::BaudRate() const {
    return port_->baudRate();
}

std::int64_t ComPort::QueuedForWrite() const {
    return port_->bytesToWrite();
}

}  // namespace vt640
