#include "cli/CliOptions.h"

#include "plan/CommandTable.h"
#include "plan/Exit.h"
#include "plan/PortRun.h"
#include "plan/StepReader.h"
#include "serial/TApdComPort.h"
#include "settings/IniFile.h"
#include "settings/PortMap.h"
#include "signals/TerminationSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <optional>

settings::SettingsLocation testerSettings()
{
    return settings::SettingsLocation(QCoreApplication::applicationDirPath(),
                                      QStringLiteral("labeller-tester.ini"));
}

namespace {

void addGlobalOptions(QCommandLineParser &parser)
{
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const auto valued = [](const char *name, const char *valueName) {
        return QCommandLineOption(QString::fromLatin1(name), {}, QString::fromLatin1(valueName));
    };
    const auto flag = [](const char *name) {
        return QCommandLineOption(QString::fromLatin1(name));
    };
    parser.addOptions(
        {valued("port", "port"), valued("ports", "list"), valued("baud", "baud"),
         valued("settings", "file"), flag("quiet"), flag("json"), valued("log", "file"),
         valued("report", "file"), valued("repeat", "n"), flag("until-fail"), flag("keep-going"),
         QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}),
         flag("version"), valued("unit", "port=id"), valued("reports", "folder"),
         valued("station", "name"), valued("operator", "name"),
         QCommandLineOption(QStringList{QStringLiteral("o"), QStringLiteral("output")}, {},
                            QStringLiteral("file"))});
    parser.addOptions({valued("publish", "url"), valued("publish-ca", "file"),
                       valued("publish-credentials", "file"), valued("publish-cert", "file"),
                       valued("publish-key", "file")});
    steps::addOptions(parser);
}

// The rest of a command line whose command is timeline; false with the reason when it cannot be
// drawn as asked.
bool readTimeline(const QCommandLineParser &parser, CliOptions &options, QString &error)
{
    // What chooses a line, a run or its output has nothing to draw; --quiet and --settings come
    // with a script's every command and change nothing here.
    static const QStringList kTaken{QStringLiteral("quiet"), QStringLiteral("settings"),
                                    QStringLiteral("o"), QStringLiteral("output")};
    for (const QString &name : parser.optionNames()) {
        if (!kTaken.contains(name)) {
            error = QStringLiteral("timeline: unexpected \"--%1\"").arg(name);
            return false;
        }
    }
    const QStringList words = parser.positionalArguments();
    if (words.size() > 2) {
        error = QStringLiteral("timeline: unexpected \"%1\"").arg(words.at(2));
        return false;
    }
    options.drawnLog = words.value(1);
    options.picture = parser.value(QStringLiteral("o"));
    if (options.drawnLog.isEmpty() || options.picture.isEmpty()) {
        error = QStringLiteral("usage: labeller-cli timeline LOG -o FILE.svg|FILE.png");
        return false;
    }
    if (!options.picture.endsWith(u".svg", Qt::CaseInsensitive)
        && !options.picture.endsWith(u".png", Qt::CaseInsensitive)) {
        error = QStringLiteral("%1: expected a name ending in .svg or .png").arg(options.picture);
        return false;
    }
    return true;
}

// --baud, --repeat, --until-fail and --keep-going.
bool readPasses(const QCommandLineParser &parser, CliOptions &options, QString &error)
{
    const auto number = [&](const QString &name, int fallback) {
        if (!parser.isSet(name))
            return std::optional(fallback);
        bool ok = false;
        const int value = parser.value(name).toInt(&ok);
        if (!ok || value < 1) {
            error = QStringLiteral("--%1 takes a whole number of at least 1, not \"%2\"")
                        .arg(name, parser.value(name));
            return std::optional<int>();
        }
        return std::optional(value);
    };
    const auto baud = number(QStringLiteral("baud"), settings::kDefaultBaud);
    const auto repeat = number(QStringLiteral("repeat"), 1);
    if (!baud || !repeat)
        return false;
    if (*baud != 9600 && *baud != 19200) {
        error = QStringLiteral("--baud is 9600 or 19200, not %1").arg(*baud);
        return false;
    }
    options.baud = *baud;
    options.untilFail = parser.isSet(QStringLiteral("until-fail"));
    options.repeat = options.untilFail && !parser.isSet(QStringLiteral("repeat")) ? 0 : *repeat;
    options.keepGoing = parser.isSet(QStringLiteral("keep-going"));
    return true;
}

// The ports as named, each told apart by the device it opens: one printer named twice (COM1 and
// com1, or COM1 and the device it maps to) would fail on one of its two sessions as "in use".
class PortNames
{
public:
    explicit PortNames(const QString &settingsFile)
        : m_lookup(settings::portMap(settingsFile))
    { }

    // The device as the system resolves it.
    QString deviceOf(const QString &name) const
    {
        const auto com = comNumberIn(name);
        const QFileInfo device(com ? TApdComPort::deviceFor(*com, m_lookup) : name);
        return device.canonicalFilePath().isEmpty() ? device.absoluteFilePath()
                                                    : device.canonicalFilePath();
    }

    bool add(const QString &name, QString &error)
    {
        if (!m_first) {
            m_first = name;
            return true;
        }
        const QString canonical = deviceOf(name);
        const QHash<QString, QString> &named = byDevice();
        if (const auto other = named.constFind(canonical); other != named.cend()) {
            error = *other == name ? QStringLiteral("the port %1 is named twice").arg(name)
                                   : QStringLiteral("the ports %1 and %2 are the same device, %3")
                                         .arg(*other, name, canonical);
            return false;
        }
        m_named.insert(canonical, name);
        return true;
    }

    // The port of this run that is the device name stands for, as the run names it.
    std::optional<QString> named(const QString &name) const
    {
        const QHash<QString, QString> &named = byDevice();
        const auto it = named.constFind(deviceOf(name));
        return it == named.cend() ? std::nullopt : std::optional(*it);
    }

private:
    // A lone port is no other port's device: its links are followed only once a second port
    // or a unit has to be told apart from it.
    const QHash<QString, QString> &byDevice() const
    {
        if (m_named.isEmpty() && m_first)
            m_named.insert(deviceOf(*m_first), *m_first);
        return m_named;
    }

    TApdComPort::PortLookup m_lookup;
    std::optional<QString> m_first; // the first name given
    mutable QHash<QString, QString> m_named; // the device: the name given
};

bool readPorts(const QCommandLineParser &parser, CliOptions &options, QString &error)
{
    options.ports = parser.values(QStringLiteral("port"));
    for (const QString &list : parser.values(QStringLiteral("ports")))
        options.ports += list.split(u',', Qt::SkipEmptyParts);
    for (const QString &name : std::as_const(options.ports)) {
        if (const auto com = comNumberIn(name); com && (*com < 1 || *com > settings::kComPorts)) {
            error = QStringLiteral("--port takes COM1 to COM8 or a device path, not \"%1\"")
                        .arg(name);
            return false;
        }
    }
    if (options.ports.isEmpty())
        options.ports.append(QString());
    return true;
}

// The steps, from the command line or the plan it names; units gains the plan's unit lines.
bool readSteps(const QStringList &words, const QCommandLineParser &parser,
               const TerminationSignals &interrupt, CliOptions &options, QStringList &units,
               QString &error, int &code)
{
    options.plan = words.join(u' ');
    auto step = steps::make(words, parser, error);
    if (!step)
        return false;
    if (parser.isSet(QStringLiteral("o"))) {
        error = QStringLiteral("%1 has no option -o").arg(step->command->name);
        return false;
    }
    if (step->command->name != u"run") {
        step->text = words.join(u' ');
        options.steps = {*step};
        return true;
    }
    options.plan = step->arguments.front();
    const auto plan = steps::readPlan(step->arguments.front(), interrupt, error, code);
    if (!plan)
        return false;
    options.plan = plan->path;
    options.steps = plan->steps;
    options.tested.plan = plan->digest;
    units = plan->units + units; // the command line's say last
    return true;
}

// PORT=ID, or ID alone for the one port.
bool readUnits(const QStringList &units, const PortNames &ports, CliOptions &options,
               QString &error)
{
    for (const QString &unit : units) {
        const qsizetype eq = unit.indexOf(u'=');
        const QString id = unit.mid(eq + 1);
        // The port as the run names it (the tester's last is an empty name).
        std::optional<QString> name;
        if (eq < 0) {
            if (options.ports.size() == 1)
                name = options.ports.front();
        } else {
            name = ports.named(unit.left(eq));
        }
        if (id.isEmpty() || !name) {
            error = eq < 0 ? QStringLiteral("--unit %1 names no port, and there are several: "
                                            "PORT=ID")
                                 .arg(unit)
                           : QStringLiteral("--unit %1 names no port of this run").arg(unit);
            return false;
        }
        options.units.insert(*name, id);
    }
    return true;
}

// Where each unit's reports go, and what they say was tested: the station, the operator, the
// format files.
bool readStation(const QCommandLineParser &parser, const TerminationSignals &interrupt,
                 CliOptions &options, QString &error, int &code)
{
    const settings::Reports setup = settings::Reports::read(IniFile(options.settings));
    options.reports = parser.isSet(QStringLiteral("reports"))
        ? parser.value(QStringLiteral("reports"))
        : setup.folder;
    if (!options.reports.isEmpty() && !options.log.isEmpty()) {
        error = QStringLiteral("--log and --reports %1 both want the record: each unit's is "
                               "among its reports")
                    .arg(options.reports);
        return false;
    }
    const QString station = parser.isSet(QStringLiteral("station"))
        ? parser.value(QStringLiteral("station"))
        : setup.station;
    options.tested.station = settings::Reports::stationNamed(station);
    options.tested.operatorName = parser.value(QStringLiteral("operator"));
    // The files sent to the printer, read again only for those who read what was tested: the
    // reports and the JSON summary.
    if (options.report.isEmpty() && options.reports.isEmpty() && !options.json)
        return true;
    const auto formats
        = provenance::formatsOf(options.steps, [&interrupt] { return interrupt.isPending(); });
    if (!formats) {
        error = QStringLiteral("interrupted");
        code = Exit::Interrupted;
        return false;
    }
    options.tested.formats = *formats;
    return true;
}

// The broker, from the command line over the settings file's [Publish]; checked before any port
// opens, so that a credentials file others can read stops the run before it starts.
bool readPublish(const QCommandLineParser &parser, CliOptions &options, QString &error)
{
    publish::PublishOptions &publish = options.publish;
    publish.url = parser.value(QStringLiteral("publish"));
    publish.caFile = parser.value(QStringLiteral("publish-ca"));
    publish.credentialsFile = parser.value(QStringLiteral("publish-credentials"));
    publish.certFile = parser.value(QStringLiteral("publish-cert"));
    publish.keyFile = parser.value(QStringLiteral("publish-key"));
    publish.station = parser.value(QStringLiteral("station"));
    publish.fillFrom(IniFile(options.settings));
    // One station, one name: the reports' when publishing names none of its own.
    if (publish.station.isEmpty())
        publish.station = settings::Reports::read(IniFile(options.settings)).station;
    if (!publish.isOn())
        return true;
    try {
        publish::check(publish);
    } catch (const publish::PublishError &refused) {
        error = QStringLiteral("--publish: %1").arg(QString::fromUtf8(refused.what()));
        return false;
    }
    return true;
}

} // namespace

bool CliOptions::parse(const QStringList &arguments, const TerminationSignals &interrupt,
                       CliOptions &options, QString &error, int &code)
{
    code = Exit::Usage;
    QCommandLineParser parser;
    addGlobalOptions(parser);
    const bool parsed = parser.parse(arguments);
    // Known first: a run refused for any other reason still ends as told.
    options.json = parser.isSet(QStringLiteral("json"));
    options.report = parser.value(QStringLiteral("report"));
    if (!parsed) {
        error = parser.errorText();
        return false;
    }
    const QString settingsFile = parser.value(QStringLiteral("settings"));
    options.help = parser.isSet(QStringLiteral("help"));
    options.version = parser.isSet(QStringLiteral("version"));
    if (options.help || options.version) {
        options.settings = settingsFile;
        return true;
    }
    // A file named on purpose that is not there is a typing error, not a wish for defaults.
    if (parser.isSet(QStringLiteral("settings")) && !QFileInfo(settingsFile).isFile()) {
        error = QStringLiteral("the settings file %1 does not exist").arg(settingsFile);
        return false;
    }
    const QStringList words = parser.positionalArguments();
    if (words.value(0) == u"timeline")
        return readTimeline(parser, options, error);
    if (!readPasses(parser, options, error) || !readPorts(parser, options, error))
        return false;
    options.settings
        = parser.isSet(QStringLiteral("settings")) ? settingsFile : testerSettings().readPath();
    if (!readPublish(parser, options, error))
        return false;
    PortNames ports(options.settings);
    for (const QString &name : std::as_const(options.ports))
        if (!ports.add(name, error))
            return false;
    options.quiet = parser.isSet(QStringLiteral("quiet"));
    options.log = parser.value(QStringLiteral("log"));
    QStringList units = parser.values(QStringLiteral("unit"));
    return readSteps(words, parser, interrupt, options, units, error, code)
        && readUnits(units, ports, options, error)
        && readStation(parser, interrupt, options, error, code);
}
