#include "printer/Commands.h"

#include "printer/Protocol.h"

namespace printer {

namespace {

constexpr char kCr = 0x0D;
constexpr char kEsc = 0x1B;
constexpr char kFf = 0x0C;
constexpr char kSi = 0x0F;
constexpr char kEtb = 0x17;
constexpr char kCan = 0x18;
constexpr char kUs = 0x1F;
constexpr int kSpeedEntries = 5;

QByteArray frame(char command, const QByteArray &argument)
{
    return QByteArray(1, kStx) + kSi + command + argument + kEtx;
}

bool isBlankOrControl(char c)
{
    return quint8(c) <= 0x20;
}

} // namespace

int DayOfYear(const QDate &date)
{
    return int(QDate(date.year(), 1, 1).daysTo(date)) + 1;
}

QString ZeroPad(int n, int width)
{
    return QStringLiteral("%1").arg(n, width, 10, QLatin1Char('0'));
}

QByteArray printLabelMessage(const QDateTime &now)
{
    const QDate today = now.date();
    const QString code = QString::number(today.year()).right(1) + ZeroPad(DayOfYear(today), 3)
        + QStringLiteral("  01") + ZeroPad(now.time().hour(), 2);
    return QByteArray(1, kStx) + kEsc + "E2" + kCan + code.toLatin1() + kCr + kUs + '1' + kEtb + kFf
        + kEtx;
}

std::optional<QByteArray> speedFrame(int index)
{
    if (index < 0 || index >= kSpeedEntries)
        return std::nullopt;
    return frame('S', QByteArray::number(40 + 10 * index));
}

QByteArray skipFrame(const QByteArray &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlankOrControl(text[begin]))
        ++begin;
    while (end > begin && isBlankOrControl(text[end - 1]))
        --end;
    return frame('D', text.mid(begin, end - begin));
}

std::optional<QByteArray> toWireText(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() > 0xFF)
            return std::nullopt;
    }
    return text.toLatin1();
}

} // namespace printer
