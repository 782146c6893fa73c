#pragma once

#include <QString>
#include <QStringList>
#include <QTreeWidget>

#include <optional>

class QWidget;

// The serial devices that exist now, one row each (device, description, manufacturer, serial
// number), kept current while it lives: an adapter plugged in or out shows within a second.
// A row's device is its stable /dev/serial/by-id link where there is one.
class PortList : public QTreeWidget
{
    Q_OBJECT

public:
    explicit PortList(QWidget *parent = nullptr);

Q_SIGNALS:
    void deviceChosen(const QString &device);

private:
    void refresh();

    QStringList m_shown; // the rows as last filled, to refill only on a change
};

// "Select Port": the serial ports that exist now, or a device path typed in (virtual ports
// are not always listed). Nothing when the operator cancels.
std::optional<QString> askForPort(QWidget *parent);

// "Ports": which device COM 1 to COM 8 open, chosen from the devices that exist now or typed
// in, written to [Ports] of the settings file. Starts at comNumber (0: COM 1). True when a
// mapping was written. Throws SettingsError when the file cannot be written.
bool mapPorts(QWidget *parent, const QString &settingsPath, int comNumber);
