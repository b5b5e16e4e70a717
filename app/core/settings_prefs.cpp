#include "settings_prefs.h"

#include "json_reader.h"
#include "large_value_files.h"
#include "print.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSettings>

#include <utility>

namespace qb {

namespace {
// A QStringList of zero or one element does not survive an INI file as a list, so lists are
// written as a marked JSON array and read back exactly.
const QString kListMarker = QStringLiteral("@list:");
// A large value's place in the store: the marker and the generation its file must hold.
const QString kLargeMarker = QStringLiteral("@large:");

std::optional<quint64> largeGeneration(const QVariant& stored)
{
    if (stored.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = stored.toString();
    if (!text.startsWith(kLargeMarker))
        return std::nullopt;
    bool ok = false;
    const quint64 generation = QStringView(text).mid(kLargeMarker.size()).toULongLong(&ok);
    return ok ? std::optional<quint64>(generation) : std::optional<quint64>(0); // 0 matches no file
}

bool isLarge(const QVariant& stored)
{
    return stored.typeId() == QMetaType::QString && stored.toString().size() > SettingsPrefs::kLargeValueChars;
}

QString markerFor(quint64 generation)
{
    return kLargeMarker + QString::number(generation);
}

quint64 newGeneration()
{
    quint64 generation = 0;
    while (generation == 0)
        generation = QRandomGenerator::global()->generate64();
    return generation;
}

} // namespace

SettingsPrefs::SettingsPrefs()
    : m_settings(std::make_unique<QSettings>())
{
}

SettingsPrefs::SettingsPrefs(const QString& iniPath)
    : SettingsPrefs(iniPath, valuesFolderBeside(iniPath))
{
}

SettingsPrefs::SettingsPrefs(const QString& iniPath, const QString& valuesFolder)
    : SettingsPrefs(std::make_unique<QSettings>(iniPath, QSettings::IniFormat), valuesFolder)
{
}

SettingsPrefs::SettingsPrefs(std::unique_ptr<QSettings> settings, const QString& valuesFolder)
    : m_settings(std::move(settings))
{
    if (valuesFolder.isEmpty())
        return; // no folder: every value stays in the store
    m_files = std::make_unique<LargeValueFiles>(QDir(valuesFolder).absolutePath());
    for (const QString& key : m_settings->allKeys()) {
        if (isLarge(m_settings->value(key)))
            m_inlineLarge.append(key);
    }
}

std::unique_ptr<SettingsPrefs> SettingsPrefs::nativeStore(const QString& valuesFolder)
{
    return std::unique_ptr<SettingsPrefs>(new SettingsPrefs(std::make_unique<QSettings>(), valuesFolder));
}

// The files first: they wait for the writer, which touches nothing else.
SettingsPrefs::~SettingsPrefs()
{
    m_files.reset();
}

QString SettingsPrefs::valuesFolderBeside(const QString& iniPath)
{
    const QFileInfo info(iniPath);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("-values");
}

void SettingsPrefs::waitForWrites()
{
    if (m_files)
        m_files->waitForWrites();
}

bool SettingsPrefs::contains(const QString& key) const
{
    return storedValue(key).has_value();
}

void SettingsPrefs::remove(const QString& key)
{
    m_inlineLarge.removeAll(key);
    forgetLarge(key);
    m_settings->remove(key);
    moveInlineValuesOut();
    m_settings->sync();
}

QString SettingsPrefs::errorText() const
{
    switch (m_settings->status()) {
    case QSettings::NoError:
        break;
    case QSettings::AccessError:
        return QStringLiteral("cannot access %1").arg(m_settings->fileName());
    case QSettings::FormatError:
        return QStringLiteral("malformed %1").arg(m_settings->fileName());
    default:
        return QStringLiteral("unknown error");
    }
    if (!m_folderError.isEmpty())
        return m_folderError;
    return m_files ? m_files->lastError() : QString();
}

std::optional<QVariant> SettingsPrefs::storedValue(const QString& key) const
{
    if (!m_settings->contains(key))
        return std::nullopt;
    QVariant v = m_settings->value(key);
    const std::optional<quint64> generation = largeGeneration(v);
    if (!generation)
        return v;
    auto it = m_large.find(key);
    if (it == m_large.end() || it->generation != *generation) {
        Large large{*generation, std::nullopt};
        if (m_files) {
            LargeValueFiles::Read file = m_files->read(key, *generation);
            large.value = std::move(file.value);
            if (!large.value)
                appPrint(QStringLiteral("⚠️ Preferences: %1 reads as absent: %2").arg(key, file.error));
        } else {
            appPrint(QStringLiteral("⚠️ Preferences: %1 reads as absent: its file is not kept with this store").arg(key));
        }
        it = m_large.insert(key, std::move(large));
    }
    return it->value ? std::optional<QVariant>(*it->value) : std::nullopt;
}

std::optional<QVariant> SettingsPrefs::read(const QString& key) const
{
    const std::optional<QVariant> v = storedValue(key);
    if (v && v->typeId() == QMetaType::QString) {
        const QString text = v->toString();
        if (text.startsWith(kListMarker)) {
            // An unreadable list reads as empty, an element that is not a text as "".
            const JsonReader::Json list = JsonReader::parse(text.mid(kListMarker.size()).toUtf8(), "stored list");
            QStringList items;
            if (list.is_array()) {
                for (const JsonReader::Json& item : list)
                    items.append(item.is_string() ? QString::fromStdString(item.get<std::string>()) : QString());
            }
            return QVariant(items);
        }
    }
    return v;
}

void SettingsPrefs::forgetLarge(const QString& key)
{
    const bool hadFile = m_large.remove(key) > 0 || largeGeneration(m_settings->value(key)).has_value();
    if (hadFile && m_files)
        m_files->remove(key);
}

// Each value an earlier version left inside the store is written to its file at once, before the
// store loses it: a crash in between leaves it where it was.
void SettingsPrefs::moveInlineValuesOut()
{
    if (m_inlineLarge.isEmpty() || !m_files)
        return;
    const QStringList keys = std::exchange(m_inlineLarge, {});
    const QString folderError = m_files->prepareFolder();
    for (const QString& key : keys) {
        const QString text = m_settings->value(key).toString();
        const quint64 generation = newGeneration();
        const QString error = folderError.isEmpty() ? m_files->writeNow(key, generation, text) : folderError;
        if (!error.isEmpty()) {
            appPrint(QStringLiteral("⚠️ Preferences: %1 stays inside the store: %2").arg(key, error));
            continue;
        }
        m_large.insert(key, Large{generation, text});
        m_settings->setValue(key, markerFor(generation));
    }
}

void SettingsPrefs::write(const QString& key, const QVariant& value)
{
    QVariant stored = value;
    if (value.typeId() == QMetaType::QStringList) {
        const QJsonArray array = QJsonArray::fromStringList(value.toStringList());
        stored = kListMarker + QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
    }
    m_inlineLarge.removeAll(key);
    if (m_files && isLarge(stored)) {
        const QString folderError = m_files->prepareFolder();
        if (folderError != m_folderError && !folderError.isEmpty())
            appPrint(QStringLiteral("⚠️ Preferences: values over %1 characters cannot be stored: %2")
                         .arg(kLargeValueChars)
                         .arg(folderError));
        m_folderError = folderError;
        // Memory answers at once; the file follows. Should it never arrive, the marker's generation
        // matches no file and the key reads as absent, never as an older value.
        const quint64 generation = newGeneration();
        const QString text = stored.toString();
        m_large.insert(key, Large{generation, text});
        m_settings->setValue(key, markerFor(generation));
        moveInlineValuesOut();
        // The small store is synced before the writer starts on the file: a sync while the file's
        // data is on its way would wait for it.
        m_settings->sync();
        if (folderError.isEmpty())
            m_files->write(key, generation, text);
        return;
    }
    forgetLarge(key);
    m_settings->setValue(key, stored);
    moveInlineValuesOut();
    m_settings->sync();
}

} // namespace qb
