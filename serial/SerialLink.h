#pragma once
// The tool's single serial connection and its readers, as the panel drives it.
// Contract between the serial link and the panel; the implementation may add members.

#include <QObject>
#include <cstdint>
#include <span>

#include "serial/PanelSide.h"

namespace vt640 {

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
    void StopReaders();
};

}  // namespace vt640
