#include "forms/Station.h"
#include "forms/fBoard.h"
#include "forms/fMain.h"
#include "publish/PublishOptions.h"
#include "settings/IniFile.h"
#include "session/LineLog.h"
#include "signals/ProcessEnd.h"
#include "signals/TerminationSignals.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *kUsage = "Usage: labeller-tester [--open FILE] [--station PLAN "
                               "[--reports FOLDER]] [--board URL [--publish-ca FILE] "
                               "[--publish-credentials FILE] [--publish-cert FILE --publish-key "
                               "FILE]] [--version] [--help]";

// The options that take a file or a folder, and where each is kept.
struct Files
{
    QString record; // --open
    QString plan; // --station
    QString reports; // --reports
    publish::PublishOptions board; // --board and its --publish-* files

    QString *of(const char *option)
    {
        const std::pair<const char *, QString *> options[]
            = {{"--open", &record},
               {"--station", &plan},
               {"--reports", &reports},
               {"--board", &board.url},
               {"--publish-ca", &board.caFile},
               {"--publish-credentials", &board.credentialsFile},
               {"--publish-cert", &board.certFile},
               {"--publish-key", &board.keyFile}};
        for (const auto &[name, value] : options)
            if (std::strcmp(option, name) == 0)
                return value;
        return nullptr;
    }
};

// What is left once Qt has taken its own options (-platform, -style, ...): anything but --open
// FILE, --station PLAN or --reports FOLDER was a mistake, which a window opened regardless would
// hide.
bool usageIsKept(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (Files().of(argv[i])) {
            ++i;
            continue;
        }
        if (argv[i][0] == '-')
            std::fprintf(stderr, "labeller-tester: unknown option %s\n", argv[i]);
        else
            std::fprintf(stderr,
                         "labeller-tester: %s: unexpected argument (a record is shown with "
                         "--open FILE)\n",
                         argv[i]);
        std::fprintf(stderr, "%s\n", kUsage);
        return false;
    }
    return true;
}

// --help: the options, and where to read more.
void printHelp()
{
    std::printf("%s\n"
                "Opens the bench tester of a Tarnwell labeller on a serial line.\n\n"
                "  --open FILE     shows a saved or recorded line log in a monitor of its "
                "own\n"
                "  --station PLAN  a test station: each unit scanned runs the plan, "
                "PASS or FAIL\n"
                "  --reports FOLDER  where the station keeps each unit's reports\n"
                "  --board URL     the line board: every station publishing to "
                "mqtt[s]://HOST[:PORT]/PREFIX\n"
                "  --publish-ca, --publish-credentials, --publish-cert, --publish-key "
                "FILE\n"
                "                  how the board proves who it is, as labeller-cli's\n"
                "  --version       prints the version and where the settings file is\n"
                "  -h, --help      prints this\n\n"
                "Qt's own options (-platform NAME, -style NAME, ...) are taken as by "
                "any Qt program.\n",
                kUsage);
}

bool boardIsSafe(const publish::PublishOptions &options)
{
    try {
        publish::check(options);
        return true;
    } catch (const publish::PublishError &error) {
        std::fprintf(stderr, "labeller-tester: %s\n", error.what());
        return false;
    }
}

// The line board alone, as a line's engineer runs it on a computer with no printer of its own.
int showBoard(publish::PublishOptions options)
{
    const IniFile ini(TfrmMain::defaultSettings().readPath());
    options.fillFrom(ini);
    std::unique_ptr<TfrmBoard> board;
    try {
        board = std::make_unique<TfrmBoard>(options, TfrmBoard::Look::read(ini));
    } catch (const publish::PublishError &error) {
        std::fprintf(stderr, "labeller-tester: %s\n", error.what());
        return 2;
    }
    board->setAttribute(Qt::WA_DeleteOnClose, false);
    board->show();
    return processEnd::leave(QApplication::exec());
}

} // namespace

int main(int argc, char *argv[])
{
    // Answered before any window or display is needed: a shell, a package script, a CI job.
    Files files;
    for (int i = 1; i < argc; ++i) {
        if (QString *value = files.of(argv[i])) {
            if (i + 1 == argc) {
                std::fprintf(stderr, "labeller-tester: %s needs a file name\n", argv[i]);
                return 2;
            }
            *value = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            QCoreApplication app(argc, argv);
            std::printf("labeller-tester %s\nsettings: %s\n", LABELLER_VERSION,
                        qPrintable(TfrmMain::defaultSettings().path()));
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printHelp();
            return 0;
        }
    }
    if (!files.reports.isEmpty() && files.plan.isEmpty()) {
        std::fprintf(stderr,
                     "labeller-tester: --reports is a station's: give --station PLAN too\n"
                     "%s\n",
                     kUsage);
        return 2;
    }
    // A record that cannot be shown is said where it was asked for, before any window opens.
    auto record = std::make_unique<LineLog>();
    if (QString error; !files.record.isEmpty() && !record->readRecord(files.record, &error)) {
        std::fprintf(stderr, "labeller-tester: %s\n", qPrintable(error));
        return 2;
    }
    // So is a plan that cannot be run, with every one of its errors.
    std::optional<steps::Plan> plan;
    if (QString errors; !files.plan.isEmpty() && !(plan = Station::readPlan(files.plan, errors))) {
        std::fprintf(stderr, "labeller-tester: the plan cannot be run\n%s\n", qPrintable(errors));
        return 2;
    }
    // And a board's broker address or credentials that cannot be used safely.
    if (!files.board.url.isEmpty() && !boardIsSafe(files.board))
        return 2;
    const int terminationSignals = TerminationSignals::block();
    QApplication app(argc, argv);
    if (!usageIsKept(argc, argv))
        return 2;
    QApplication::setApplicationName(QStringLiteral("labeller-tester"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tarnwell Labeller Tester"));
    QApplication::setApplicationVersion(QStringLiteral(LABELLER_VERSION));
    if (!files.board.url.isEmpty())
        return showBoard(files.board);
    int code = 0;
    {
        TfrmMain frmMain;
        // Ctrl+C and a polite kill close the window as its close box would: settings written.
        TerminationSignals termination(terminationSignals);
        QObject::connect(&termination, &TerminationSignals::arrived, &frmMain, &QWidget::close);
        frmMain.show();
        if (!files.record.isEmpty())
            frmMain.showRecord(std::move(record), files.record);
        // Nobody to write into the reports: no station.
        if (plan && !Station::open(&frmMain, *plan, files.reports))
            code = 1;
        else
            code = app.exec();
    }
    return processEnd::leave(code);
}
