#include "forms/PortChoiceDialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QVBoxLayout>

std::optional<QString> askForPort(QWidget *parent)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("SelectPort"));
    dialog.setWindowTitle(QDialog::tr("Select Port"));

    auto *ports = new QListWidget(&dialog);
    ports->setObjectName(QStringLiteral("lstPorts"));
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        const QString description
            = info.description().isEmpty() ? info.manufacturer() : info.description();
        auto *item = new QListWidgetItem(description.isEmpty() ? info.systemLocation()
                                                               : info.systemLocation()
                                                 + QStringLiteral("  (") + description + u')',
                                         ports);
        item->setData(Qt::UserRole, info.systemLocation());
    }
    auto *device = new QLineEdit(&dialog);
    device->setObjectName(QStringLiteral("txtDevice"));
    device->setPlaceholderText(QStringLiteral("/dev/ttyUSB0"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setEnabled(false);

    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QDialog::tr("Ports on this computer:"), &dialog));
    layout->addWidget(ports);
    layout->addWidget(new QLabel(QDialog::tr("Device:"), &dialog));
    layout->addWidget(device);
    layout->addWidget(buttons);

    QObject::connect(ports, &QListWidget::currentItemChanged, device,
                     [device](QListWidgetItem *item) {
                         if (item)
                             device->setText(item->data(Qt::UserRole).toString());
                     });
    QObject::connect(ports, &QListWidget::itemActivated, &dialog, &QDialog::accept);
    QObject::connect(device, &QLineEdit::textChanged, buttons, [buttons](const QString &text) {
        buttons->button(QDialogButtonBox::Ok)->setEnabled(!text.trimmed().isEmpty());
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    if (dialog.exec() != QDialog::Accepted || device->text().trimmed().isEmpty())
        return std::nullopt;
    return device->text().trimmed();
}
