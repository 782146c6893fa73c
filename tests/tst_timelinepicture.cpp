#include "printer/Commands.h"
#include "printer/Protocol.h"
#include "session/LineLog.h"
#include "session/Timeline.h"
#include "draw/SvgPicture.h"
#include "draw/TimelinePainter.h"
#include "support/RecordExcerpt.h"
#include "support/TimelineExcerpt.h"
#include "support/Disk.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

using MarkKind = Timeline::MarkKind;

using namespace timelineExcerpt;

// The timeline drawn: its words, its marks under the pointer, its band as SVG renderers draw it,
// its ticks, and its export on a disk that fills.
class TestTimelinePicture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pictureExplainsItself();
    void lowPictureKeepsItsWordsApart_data();
    void lowPictureKeepsItsWordsApart();
    void aQuestionIsAMarkOfItsOwn();
    void svgRenderersDrawTheBandAsThePngDoes_data();
    void svgRenderersDrawTheBandAsThePngDoes();
    void ticksSuitTheSpan_data();
    void ticksSuitTheSpan();
    void exportOnAFullDiskLeavesTheEarlierFile_data();
    void exportOnAFullDiskLeavesTheEarlierFile();
};

namespace {

// A session as a record from the field tells it (tests/data/field-session.log, drawn in the
// README too): a burst of labels, the printer out of labels, a download whose frame 3 went
// unanswered (Retry asked, then the resend answered) and whose frame 5 was answered after 10 s
// while the question was up, a port lost and found again.
Timeline fieldSession()
{
    Timeline timeline;
    QString error;
    QString cut;
    if (!record::read(
            QStringLiteral(SOURCE_DIR "/tests/data/field-session.log"),
            [&timeline](const record::Entry &entry) { timeline.add(entry); }, &error, &cut)
        || !cut.isEmpty())
        qFatal("%s%s", qPrintable(error), qPrintable(cut));
    return timeline;
}

struct SvgText
{
    QString text;
    QRectF box;
};

// Every text of an SVG with the box its font gives it: what a reader of the picture sees.
QList<SvgText> textsOf(const QByteArray &svg)
{
    QList<SvgText> texts;
    QXmlStreamReader xml(svg);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"text")
            continue;
        const QXmlStreamAttributes at = xml.attributes();
        QFont font(at.value(QStringLiteral("font-family")).toString());
        font.setPixelSize(qRound(at.value(QStringLiteral("font-size")).toDouble()));
        font.setWeight(QFont::Weight(at.value(QStringLiteral("font-weight")).toInt()));
        const QPointF origin(at.value(QStringLiteral("x")).toDouble(),
                             at.value(QStringLiteral("y")).toDouble());
        const QString text = xml.readElementText();
        const QFontMetricsF metrics(font);
        texts.append({text,
                      QRectF(origin.x(), origin.y() - metrics.ascent(),
                             metrics.horizontalAdvance(text), metrics.height())});
    }
    return texts;
}

QImage exported(const Timeline &timeline, const QString &path)
{
    QString error;
    if (!exportTimeline(timeline, timeline.startMs(), timeline.endMs(), path, &error))
        qFatal("%s", qPrintable(error));
    return QImage(path);
}

int distance(const QColor &seen, const QColor &colour)
{
    return std::abs(seen.red() - colour.red()) + std::abs(seen.green() - colour.green())
        + std::abs(seen.blue() - colour.blue());
}

// Antialiasing and renderers blend edges: a pixel near a colour counts as that colour.
bool near(const QColor &seen, const QColor &colour)
{
    return distance(seen, colour) < 60;
}

// The share of a small box around centre whose pixels pass.
template<typename Test> double share(const QImage &image, QPointF centre, Test passes)
{
    int hits = 0;
    for (int dx = -6; dx < 6; ++dx)
        for (int dy = -6; dy < 6; ++dy)
            hits += passes(image.pixelColor(int(centre.x()) + dx, int(centre.y()) + dy)) ? 1 : 0;
    return hits / 144.0;
}

double shareNear(const QImage &image, QPointF centre, const QColor &colour)
{
    return share(image, centre, [&colour](const QColor &seen) { return near(seen, colour); });
}

} // namespace

void TestTimelinePicture::lowPictureKeepsItsWordsApart_data()
{
    QTest::addColumn<int>("height");
    // The least the monitor's timeline takes, and a little more.
    QTest::newRow("240 high") << 240;
    QTest::newRow("280 high") << 280;
    QTest::newRow("the exported height") << int(TimelinePainter::exportArea().height());
}

// A timeline squeezed into a low monitor still reads: the answer panel's scale gives up a decade
// rather than set one on another.
void TestTimelinePicture::lowPictureKeepsItsWordsApart()
{
    QFETCH(int, height);
    const Timeline timeline = fieldSession();
    const TimelinePainter drawing
        = TimelinePainter::forExport(timeline, timeline.startMs(), timeline.endMs());
    const QSize size(1000, height);
    QBuffer svg;
    QVERIFY(svg.open(QIODevice::WriteOnly));
    QString error;
    QVERIFY2(drawSvg(
                 svg, size, QStringLiteral("low"),
                 [&](QPainter &painter) { drawing.paint(painter, QRectF(QPoint(), size), {}); },
                 &error),
             qPrintable(error));
    const QList<SvgText> texts = textsOf(svg.data());
    QVERIFY(std::any_of(texts.cbegin(), texts.cend(),
                        [](const SvgText &text) { return text.text.endsWith(u" ms"); }));
    for (qsizetype i = 0; i < texts.size(); ++i)
        for (qsizetype j = i + 1; j < texts.size(); ++j)
            QVERIFY2(!texts[i].box.adjusted(0.5, 0.5, -0.5, -0.5).intersects(texts[j].box),
                     qPrintable(texts[i].text + QStringLiteral(" over ") + texts[j].text));
}

// The exported picture read alone, as its receiver would: what it shows, where and when, what
// each colour and mark means, answers readable beside a 10 s one, and no words over others.
void TestTimelinePicture::pictureExplainsItself()
{
    const Timeline timeline = fieldSession();
    QTemporaryDir dir;
    const QString svgPath = dir.filePath(QStringLiteral("session.svg"));
    exported(timeline, svgPath);
    QFile svgFile(svgPath);
    QVERIFY(svgFile.open(QIODevice::ReadOnly));
    const QList<SvgText> texts = textsOf(svgFile.readAll());
    QStringList words;
    for (const SvgText &text : texts)
        words.append(text.text);

    const TimelinePainter drawing
        = TimelinePainter::forExport(timeline, timeline.startMs(), timeline.endMs());
    const TimelinePainter::Rows rows = drawing.rowsOf(TimelinePainter::exportArea());
    const QString title = texts.front().text;
    QVERIFY2(
        title.contains(u"/dev/ttyUSB0 at 9600 baud") && title.contains(u"unit LT-042")
            && title.contains(kStart.toString(u"ddd d MMM yyyy 10:00:00"))
            && QRegularExpression(QStringLiteral("UTC[+-]\\d\\d:\\d\\d")).match(title).hasMatch(),
        qPrintable(title));
    for (const char *legend : {"Ok", "Out of Labels", "not connected", "label printed",
                               "Retry or Cancel asked", "unanswered", "port lost", "download"})
        QVERIFY2(words.contains(QString::fromLatin1(legend)), legend);
    // The status's own words in the band, where its run is.
    const auto inBand = [&](const QString &text) {
        return std::any_of(texts.cbegin(), texts.cend(), [&](const SvgText &t) {
            return t.text == text && rows.band.contains(t.box.center());
        });
    };
    QVERIFY(inBand(QStringLiteral("Ok")));
    QVERIFY(inBand(QStringLiteral("Out of Labels")));
    // Every word inside the picture and clear of every other.
    const QRectF picture(QPointF(0, 0),
                         TimelinePainter::exportArea().bottomRight() + QPointF(8, 8));
    for (qsizetype i = 0; i < texts.size(); ++i) {
        QVERIFY2(picture.contains(texts[i].box), qPrintable(texts[i].text));
        for (qsizetype j = i + 1; j < texts.size(); ++j)
            QVERIFY2(!texts[i].box.adjusted(0.5, 0.5, -0.5, -0.5).intersects(texts[j].box),
                     qPrintable(texts[i].text + QStringLiteral(" over ") + texts[j].text));
    }

    // Ordinary answers (about 10 ms) stand well off the floor (a tenth of a pixel on a linear
    // scale up to 10 s), the 10 s one near the top.
    const QImage png = exported(timeline, dir.filePath(QStringLiteral("session.png")));
    const QColor stroke(0x0d, 0x47, 0xa1);
    // The height of the stroke at ms, as a share of the panel's.
    const auto strokeTop = [&](qint64 ms) {
        const int x = int(drawing.xOf(ms, rows.answers));
        for (int y = int(rows.answers.top()) + 20; y < int(rows.answers.bottom()); ++y)
            for (int dx = -1; dx <= 1; ++dx)
                if (near(png.pixelColor(x + dx, y), stroke))
                    return (rows.answers.bottom() - y) / rows.answers.height();
        return -1.0;
    };
    const double ordinary = strokeTop(at(1010));
    QVERIFY2(ordinary > 0.15 && ordinary < 0.8, qPrintable(QString::number(ordinary)));
    const qint64 longAnswer
        = std::max_element(timeline.answers().cbegin(), timeline.answers().cend(),
                           [](const auto &a, const auto &b) { return a.ms < b.ms; })
              ->atMs;
    QVERIFY(strokeTop(longAnswer) > 0.8);
}

// The question's mark stands apart from the download's words: it has a tooltip of its own, telling
// how the question ended, and a click on it is a click on it, not on the download.
void TestTimelinePicture::aQuestionIsAMarkOfItsOwn()
{
    const Timeline timeline = fieldSession();
    const TimelinePainter drawing
        = TimelinePainter::forExport(timeline, timeline.startMs(), timeline.endMs());
    const TimelinePainter::Rows rows = drawing.rowsOf(TimelinePainter::exportArea());
    QStringList questions;
    for (const auto &[mark, centre] : drawing.pointPlaces(rows.points)) {
        if (mark->kind != MarkKind::Retry)
            continue;
        QCOMPARE(drawing.markAt(centre, rows), mark);
        questions.append(mark->text);
    }
    QCOMPARE(questions,
             QStringList({QStringLiteral("no answer to frame 3 in time: Retry or Cancel asked; "
                                         "answered Retry: frame 3 goes again"),
                          QStringLiteral("no answer to frame 5 in time: Retry or Cancel asked; "
                                         "withdrawn: frame 5 answered while Retry or Cancel was "
                                         "asked: not sent again")}));
    const Timeline::Mark *download = drawing.markAt(
        QPointF(drawing.xOf(at(12'000), rows.spans), rows.spans.center().y()), rows);
    QVERIFY(download);
    QCOMPARE(download->kind, MarkKind::Download);
    QCOMPARE(download->text, QStringLiteral("ship.dwn: 6 of 6 frames answered in 17.8 s"));
}

// The band as each common SVG renderer draws it agrees with the PNG at each class: hatches are
// lines, not the masked patterns some renderers fill black.
void TestTimelinePicture::svgRenderersDrawTheBandAsThePngDoes_data()
{
    QTest::addColumn<QString>("renderer");
    QTest::newRow("librsvg") << QStringLiteral("rsvg-convert");
    QTest::newRow("ImageMagick") << QStringLiteral("convert");
}

void TestTimelinePicture::svgRenderersDrawTheBandAsThePngDoes()
{
    QFETCH(QString, renderer);
    RecordExcerpt log(kStart);
    log.event(0, kConnected);
    log.polls(0, 8, 0x11);
    log.polls(4000, 8, 0x1C);
    log.polls(8000, 8, 0x19);
    log.event(12'000, QStringLiteral("event=offline"));
    log.event(16'000, QStringLiteral("event=disconnected"));
    log.event(20'000, QStringLiteral("event=recording-ended file=/tmp/a.log"));
    const Timeline timeline = timelineOf(log);
    QTemporaryDir dir;
    const QString program = QStandardPaths::findExecutable(renderer);
    if (program.isEmpty())
        QSKIP(
            qPrintable(renderer + QStringLiteral(" is not installed (scripts/setup installs it)")));
    const QImage png = exported(timeline, dir.filePath(QStringLiteral("band.png")));
    exported(timeline, dir.filePath(QStringLiteral("band.svg")));
    const QString rendered = dir.filePath(QStringLiteral("rendered.png"));
    QProcess run;
    run.start(
        program,
        renderer == u"rsvg-convert"
            ? QStringList{QStringLiteral("-o"), rendered, dir.filePath(QStringLiteral("band.svg"))}
            : QStringList{dir.filePath(QStringLiteral("band.svg")), rendered});
    QVERIFY(run.waitForFinished(60'000));
    QVERIFY2(run.exitCode() == 0, run.readAllStandardError().constData());
    const QImage other(rendered);
    // Its size goes through mm and back: a pixel either way.
    QVERIFY2(std::abs(other.width() - png.width()) <= 1
                 && std::abs(other.height() - png.height()) <= 1,
             qPrintable(QStringLiteral("%1x%2").arg(other.width()).arg(other.height())));

    const TimelinePainter drawing
        = TimelinePainter::forExport(timeline, timeline.startMs(), timeline.endMs());
    const QRectF band = drawing.rowsOf(TimelinePainter::exportArea()).band;
    struct Sample
    {
        int ms;
        QColor fill;
        QColor hatch; // invalid: none
    };
    const QList<Sample> samples{
        {1000, QColor(0x1b, 0x5e, 0x20), QColor()},
        {5000, QColor(0xff, 0xd5, 0x4f), Qt::black},
        {9000, QColor(0xb7, 0x1c, 0x1c), Qt::white},
        {13'000, QColor(0x61, 0x61, 0x61), Qt::white},
        {18'000, Qt::white, QColor()},
    };
    for (const Sample &sample : samples) {
        const QPointF centre(drawing.xOf(at(sample.ms), band), band.top() + 7);
        for (const QImage *image : {&png, &other}) {
            const double fill = shareNear(*image, centre, sample.fill);
            QVERIFY2(fill > 0.25,
                     qPrintable(QStringLiteral("%1 ms: %2 of the fill").arg(sample.ms).arg(fill)));
            // A hatch line blends into the fill at its edges: nearer the hatch's colour counts.
            const double hatch = share(*image, centre, [&sample](const QColor &seen) {
                return distance(seen, sample.hatch) < distance(seen, sample.fill);
            });
            if (sample.hatch.isValid())
                QVERIFY2(hatch > 0.08,
                         qPrintable(QStringLiteral("%1 ms: %2 of the hatch in the %3")
                                        .arg(sample.ms)
                                        .arg(hatch)
                                        .arg(image == &png ? QStringLiteral("PNG") : renderer)));
            else
                QCOMPARE(fill, 1.0);
        }
        QVERIFY(
            std::abs(shareNear(png, centre, sample.fill) - shareNear(other, centre, sample.fill))
            < 0.25);
    }
}

void TestTimelinePicture::ticksSuitTheSpan_data()
{
    QTest::addColumn<qint64>("spanMs");
    QTest::addColumn<qint64>("stepMs");
    QTest::addColumn<QString>("label"); // of 10:00 plus one step
    QTest::newRow("50 ms") << qint64(50) << qint64(5) << "10:00:00.005";
    QTest::newRow("a minute") << qint64(60'000) << qint64(10'000) << "10:00:10";
    QTest::newRow("an hour") << qint64(3'600'000) << qint64(600'000) << "10:10";
    QTest::newRow("a day") << qint64(86'400'000) << qint64(10'800'000) << "13:00";
}

// At 1000 pixels, ticks at least 90 pixels apart, at round steps, labelled for the step.
void TestTimelinePicture::ticksSuitTheSpan()
{
    QFETCH(qint64, spanMs);
    QFETCH(qint64, stepMs);
    QFETCH(QString, label);
    QCOMPARE(TimelinePainter::tickStepMs(spanMs, 1000), stepMs);
    QCOMPARE(TimelinePainter::tickLabel(at(0) + stepMs, stepMs), label);
}

void TestTimelinePicture::exportOnAFullDiskLeavesTheEarlierFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("SVG") << "timeline.svg";
    QTest::newRow("PNG") << "timeline.png";
}

// The disk fills while the picture is written (a file-size limit stands for it): the export
// fails with the file and the system's reason, the picture exported there before stays as it
// was, and nothing half-written is left beside it.
void TestTimelinePicture::exportOnAFullDiskLeavesTheEarlierFile()
{
    QFETCH(QString, name);
    RecordExcerpt log(kStart);
    log.event(0, kConnected);
    log.polls(0, 8, 0x11);
    const Timeline timeline = timelineOf(log);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    const QByteArray earlier("an earlier picture, whole\n");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(earlier), earlier.size());
    file.close();
    QString error;
    {
        const DiskFullAt full(512);
        QVERIFY(full.isSet());
        QVERIFY(!exportTimeline(timeline, at(0), at(4000), path, &error));
    }
    QCOMPARE(error,
             QStringLiteral("cannot write %1: %2")
                 .arg(path, QString::fromLocal8Bit(std::strerror(EFBIG))));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), earlier);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{name});
}

QTEST_MAIN(TestTimelinePicture)
#include "tst_timelinepicture.moc"
