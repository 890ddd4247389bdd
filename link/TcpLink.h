#pragma once
// A unit reached over TCP ("tcp://HOST:PORT", a network gateway or the
// simulator's --tcp) behind the same SerialDevice interface as a serial port.

#include <QString>
#include <memory>
#include <optional>

#include "SerialPort.h"

namespace comlink {

struct TcpAddress {
    QString host;  // a name or an address, IPv6 without its brackets
    quint16 port = 0;
};

// Whether `name` names a network unit (starts with "tcp://").
bool IsTcpName(const QString& name);
// "tcp://HOST:PORT" ("tcp://[::1]:PORT" for IPv6); nullopt with `error` set otherwise.
std::optional<TcpAddress> ParseTcpName(const QString& name, QString* error = nullptr);

// Connects to `name`, waiting at most `timeoutMs` for the host to answer.
// Throws PortError naming `name` when the name is bad, the host is not found,
// the connection is refused or the host does not answer in time. A closed
// connection is reported through onLost, as a hung-up serial device;
// baud-rate changes do nothing.
std::unique_ptr<SerialDevice> OpenTcpDevice(const QString& name, int timeoutMs = 5000);

}  // namespace comlink
