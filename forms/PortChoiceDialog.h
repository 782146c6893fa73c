#pragma once

#include <QString>

#include <optional>

class QWidget;

// "Select Port": the serial ports that exist now, or a device path typed in (virtual ports
// are not always listed). Nothing when the operator cancels.
std::optional<QString> askForPort(QWidget *parent);
