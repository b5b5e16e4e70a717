/*
 * Lays one ini file and then environment values over the defaults of a DeploymentSettings. load()
 * drives this: readFile() splits the file into lines, findField() turns a key into a row of
 * kFields, and assign() stores through that row's member pointer, checking addresses first. The
 * environment pass walks the same table, so one row gives a setting both its ini key and its
 * variable name. A value that is turned away leaves the one stored before it, down to the default.
 */
#include "deployment_settings.h"

#include "print.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

namespace qb {

namespace {

const QString kFileName = QStringLiteral("quillbeam.ini");
const QString kLogPrefix = QStringLiteral("⚠️ quillbeam.ini: ");
const QString kEnvPrefix = QStringLiteral("QUILLBEAM_");
constexpr qsizetype kMaxQuoted = 80;

// isBaseUrl makes assign() demand an http(s) address and trim it; a row without it takes whatever
// text comes, even an empty one.
struct Field {
    const char* key;
    QString DeploymentSettings::*member;
    bool isBaseUrl;
};

constexpr Field kFields[] = {
    {"app_server", &DeploymentSettings::appServerBase, true},
    {"status_server", &DeploymentSettings::statusServerBase, true},
    {"service_domain", &DeploymentSettings::serviceDomain, false},
    {"site_name", &DeploymentSettings::siteName, false},
    {"store_product_id", &DeploymentSettings::storeProductId, false},
    {"store_link_play", &DeploymentSettings::storeLinkPlay, false},
    {"store_link_amazon", &DeploymentSettings::storeLinkAmazon, false},
    {"store_link_msstore", &DeploymentSettings::storeLinkMsStore, false},
    {"diagnosis_host", &DeploymentSettings::diagnosisHost, false},
    {"diagnosis_ip", &DeploymentSettings::diagnosisIp, false},
};

const Field* findField(const QString& key)
{
    for (const Field& f : kFields) {
        if (key == QLatin1String(f.key))
            return &f;
    }
    return nullptr;
}

// Cuts a text for a log line without splitting a character made of two UTF-16 units.
QString cut(const QString& text)
{
    if (text.size() <= kMaxQuoted)
        return text;
    // If unit 79 is the first half of a pair, its second half would fall outside the cut, so 79
    // units are kept instead of 80.
    qsizetype n = kMaxQuoted;
    if (text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(n);
}

// A bare host name without a scheme parses as a path with an empty host and is refused. QUrl
// lower-cases the scheme, so HTTPS passes too.
bool isAbsoluteHttpUrl(const QString& value)
{
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString withoutTrailingSlashes(QString value)
{
    while (value.endsWith(QLatin1Char('/')))
        value.chop(1);
    return value;
}

// Stores one value; `source` names where it came from in a log line.
void assign(DeploymentSettings& s, const Field& field, const QString& value, const QString& source)
{
    if (field.isBaseUrl) {
        if (!isAbsoluteHttpUrl(value)) {
            appPrint(QStringLiteral("⚠️ %1: %2 is not an absolute http(s) address, keeping %3: %4")
                         .arg(source, QLatin1String(field.key), s.*field.member, cut(value)));
            return;
        }
        s.*field.member = withoutTrailingSlashes(value);
        return;
    }
    s.*field.member = value;
}

QString unquoted(const QString& value)
{
    // The length test keeps a lone quote from counting as both ends; two quotes with nothing
    // between them give an empty value.
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        return value.mid(1, value.size() - 2);
    return value;
}

// Reads one settings file into `s`. Every problem ends in at most one log line.
void readFile(DeploymentSettings& s, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        appPrint(kLogPrefix + QStringLiteral("cannot read %1 (%2), using the built-in settings")
                                  .arg(QDir::toNativeSeparators(path), file.errorString()));
        return;
    }
    const QByteArray content = file.readAll();
    // Checked before a line is applied: a read that broke off halfway changes no setting.
    if (file.error() != QFileDevice::NoError) {
        appPrint(kLogPrefix + QStringLiteral("cannot read %1 (%2), using the built-in settings")
                                  .arg(QDir::toNativeSeparators(path), file.errorString()));
        return;
    }

    // Each line stands alone: a bad line (not "key = value", an unknown key, not UTF-8) is
    // skipped and the good lines around it still apply.
    int firstBadLine = 0;
    QString firstBadText;
    int badLines = 0;
    const QList<QByteArray> lines = content.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int lineNumber = int(i + 1);
        QByteArray raw = lines.at(i);
        if (i == 0 && raw.startsWith("\xEF\xBB\xBF"))
            raw.remove(0, 3);

        // A fresh decoder for each line keeps an error from marking the lines after it, and
        // Stateless makes a character cut off at the line's end an error.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder.decode(raw);
        const QString line = decoded.trimmed();

        bool bad = decoder.hasError();
        if (!bad) {
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
                continue;
            if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')))
                continue;
            // The first '=' splits the line, so a value may hold more of them: site_name=a=b
            // stores a=b. A line that starts with '=' has no key and is bad.
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            const Field* field = eq > 0 ? findField(line.left(eq).trimmed()) : nullptr;
            if (field) {
                // A known key is not a bad line even if assign() refuses its value, which it logs
                // itself. When a key is repeated, the last accepted value stays.
                assign(s, *field, unquoted(line.mid(eq + 1).trimmed()), kFileName);
                continue;
            }
            bad = true;
        }
        if (++badLines == 1) {
            firstBadLine = lineNumber;
            firstBadText = cut(line);
        }
    }

    if (badLines > 0) {
        // The file's text is filled in last, so a %1 inside it is not taken for a placeholder.
        QString message = kLogPrefix + QStringLiteral("ignored line %1: %2").arg(firstBadLine).arg(firstBadText);
        if (badLines > 1)
            message += QStringLiteral(" (and %1 more)").arg(badLines - 1);
        appPrint(message);
    }
}

} // namespace

DeploymentSettings DeploymentSettings::load(const QStringList& iniCandidates, const EnvironmentLookup& env)
{
    DeploymentSettings s;

    for (const QString& path : iniCandidates) {
        if (path.isEmpty() || !QFileInfo::exists(path))
            continue;
        readFile(s, path);
        // The first existing file ends the search even when it could not be read; later candidates
        // are not tried in its place.
        break;
    }

    if (!env)
        return s;
    for (const Field& field : kFields) {
        const QString name = kEnvPrefix + QString::fromLatin1(field.key).toUpper();
        std::optional<QString> value;
        try {
            value = env(name);
        } catch (...) {
            value.reset();
        }
        if (!value)
            continue;
        // An empty variable is skipped here, while an empty value in the file does replace the
        // default of a plain text setting.
        const QString trimmed = value->trimmed();
        if (trimmed.isEmpty())
            continue;
        assign(s, field, trimmed, name);
    }
    return s;
}

DeploymentSettings DeploymentSettings::fromEnvironment(const QStringList& iniCandidates)
{
    return load(iniCandidates, [](const QString& name) -> std::optional<QString> {
        const QByteArray key = name.toLatin1();
        if (!qEnvironmentVariableIsSet(key.constData()))
            return std::nullopt;
        return qEnvironmentVariable(key.constData());
    });
}

QStringList DeploymentSettings::candidatePaths(const QString& executablePath, const QString& configDir)
{
    QStringList paths;
    if (!executablePath.isEmpty())
        paths << QFileInfo(executablePath).absoluteDir().filePath(kFileName);
    if (!configDir.isEmpty())
        paths << QDir(configDir).filePath(kFileName);
    return paths;
}

} // namespace qb
