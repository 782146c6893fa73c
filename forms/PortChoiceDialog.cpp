#include "forms/PortChoiceDialog.h"

#include "ui_PortChoiceDialog.h"

#include "serial/DeviceIdentity.h"
#include "settings/PortMap.h"
#include "settings/Setup.h"

#include <QDialog>
#include <QHeaderView>
#include <QPushButton>
#include <QTimer>

namespace {

// A look a second is as soon as anyone expects a new adapter to show, and cheap.
constexpr int kRefreshMs = 1000;

// The form both port dialogs are made of, on dialog: choosing a row of the list (or
// double-clicking it) puts its device in the box; OK needs a device.
void setUpPortChoice(QDialog &dialog, Ui::PortChoiceDialog &ui)
{
    ui.setupUi(&dialog);
    QPushButton *ok = ui.buttons->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    QObject::connect(ui.lstPorts, &PortList::deviceChosen, ui.txtDevice, &QLineEdit::setText);
    QObject::connect(ui.lstPorts, &QTreeWidget::itemActivated, &dialog, &QDialog::accept);
    QObject::connect(ui.txtDevice, &QLineEdit::textChanged, ok,
                     [ok](const QString &text) { ok->setEnabled(!text.trimmed().isEmpty()); });
    QObject::connect(ui.buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(ui.buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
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
    for (const serial::ListedPort &port : serial::listPorts()) {
        const QString device = serial::stableDevicePath(port.location);
        rows.append(
            {device, port.description, port.manufacturer, port.serialNumber, port.location});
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
    Ui::PortChoiceDialog ui;
    setUpPortChoice(dialog, ui);
    dialog.setWindowTitle(QDialog::tr("Select Port"));
    ui.comRow->hide();

    if (dialog.exec() != QDialog::Accepted || ui.txtDevice->text().trimmed().isEmpty())
        return std::nullopt;
    return ui.txtDevice->text().trimmed();
}

bool mapPorts(QWidget *parent, const QString &settingsPath, int comNumber)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("Ports"));
    Ui::PortChoiceDialog ui;
    setUpPortChoice(dialog, ui);
    QComboBox *com = ui.cboCom;
    for (int n = 1; n <= settings::kComPorts; ++n)
        com->addItem(QDialog::tr("COM %1").arg(n));
    com->setCurrentIndex(qBound(1, comNumber, settings::kComPorts) - 1);
    QLineEdit *device = ui.txtDevice;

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
