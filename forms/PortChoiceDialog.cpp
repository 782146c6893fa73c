#include "forms/PortChoiceDialog.h"

#include "serial/SerialPlatform.h"
#include "settings/PortMap.h"
#include "settings/Setup.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A look a second is as soon as anyone expects a new adapter to show, and cheap.
constexpr int kRefreshMs = 1000;

// The list, the device box it fills, and OK and Cancel: what both port dialogs are made of.
// Choosing a row (or double-clicking it) puts its device in the box; OK needs a device.
QLineEdit *addDeviceChoice(QDialog &dialog, QVBoxLayout *layout, QDialogButtonBox **okCancel)
{
    auto *ports = new PortList(&dialog);
    ports->setObjectName(QStringLiteral("lstPorts"));
    auto *device = new QLineEdit(&dialog);
    device->setObjectName(QStringLiteral("txtDevice"));
    device->setPlaceholderText(QStringLiteral("/dev/ttyUSB0"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setEnabled(false);

    layout->addWidget(new QLabel(QDialog::tr("Ports on this computer:"), &dialog));
    layout->addWidget(ports);
    layout->addWidget(new QLabel(QDialog::tr("Device:"), &dialog));
    layout->addWidget(device);

    QObject::connect(ports, &PortList::deviceChosen, device, &QLineEdit::setText);
    QObject::connect(ports, &QTreeWidget::itemActivated, &dialog, &QDialog::accept);
    QObject::connect(device, &QLineEdit::textChanged, buttons, [buttons](const QString &text) {
        buttons->button(QDialogButtonBox::Ok)->setEnabled(!text.trimmed().isEmpty());
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    *okCancel = buttons;
    return device;
}

} // namespace

PortList::PortList(QWidget *parent)
    : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setHeaderLabels({tr("Device"), tr("Description"), tr("Manufacturer"), tr("Serial number")});
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // A USB adapter's row (by-id name, maker, serial number) fills all four columns.
    setMinimumWidth(560);
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        if (item)
            Q_EMIT deviceChosen(item->data(0, Qt::UserRole).toString());
    });
    auto *timer = new QTimer(this);
    timer->setInterval(kRefreshMs);
    connect(timer, &QTimer::timeout, this, &PortList::refresh);
    timer->start();
    refresh();
}

void PortList::refresh()
{
    QList<QStringList> rows;
    QStringList shown;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        const QString device = serial::stableDevicePath(info.systemLocation());
        rows.append({device, info.description(), info.manufacturer(), info.serialNumber(),
                     info.systemLocation()});
        shown.append(rows.back().join(u'\n'));
    }
    if (shown == m_shown)
        return;
    m_shown = shown;
    // The operator's choice stays chosen across a refill, if its device is still there.
    const QString chosen
        = currentItem() ? currentItem()->data(0, Qt::UserRole).toString() : QString();
    const QSignalBlocker quiet(this);
    clear();
    for (const QStringList &row : rows) {
        auto *item = new QTreeWidgetItem(this, row.mid(0, 4));
        item->setData(0, Qt::UserRole, row[0]);
        if (row[0] != row[4])
            item->setToolTip(0, row[4]);
        if (row[0] == chosen)
            setCurrentItem(item);
    }
}

std::optional<QString> askForPort(QWidget *parent)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("SelectPort"));
    dialog.setWindowTitle(QDialog::tr("Select Port"));
    auto *layout = new QVBoxLayout(&dialog);
    QDialogButtonBox *buttons = nullptr;
    QLineEdit *device = addDeviceChoice(dialog, layout, &buttons);
    layout->addWidget(buttons);

    if (dialog.exec() != QDialog::Accepted || device->text().trimmed().isEmpty())
        return std::nullopt;
    return device->text().trimmed();
}

bool mapPorts(QWidget *parent, const QString &settingsPath, int comNumber)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("Ports"));
    dialog.setWindowTitle(QDialog::tr("Ports"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *com = new QComboBox(&dialog);
    com->setObjectName(QStringLiteral("cboCom"));
    for (int n = 1; n <= settings::kComPorts; ++n)
        com->addItem(QDialog::tr("COM %1").arg(n));
    com->setCurrentIndex(qBound(1, comNumber, settings::kComPorts) - 1);
    auto *form = new QFormLayout;
    form->addRow(QDialog::tr("COM port:"), com);
    layout->addLayout(form);
    QDialogButtonBox *buttons = nullptr;
    QLineEdit *device = addDeviceChoice(dialog, layout, &buttons);
    layout->addWidget(buttons);

    // The box shows what the chosen COM number opens now, so that OK alone changes nothing.
    const auto mapped = settings::portMap(settingsPath);
    device->setText(mapped(com->currentIndex() + 1));
    QObject::connect(com, &QComboBox::currentIndexChanged, device,
                     [device, mapped](int index) { device->setText(mapped(index + 1)); });

    if (dialog.exec() != QDialog::Accepted)
        return false;
    settings::setPortDevice(settingsPath, com->currentIndex() + 1, device->text().trimmed());
    return true;
}
