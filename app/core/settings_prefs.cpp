#include "settings_prefs.h"

#include "json_reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>

namespace qb {

namespace {
// A QStringList of zero or one element does not survive an INI file as a list, so lists are
// written as a marked JSON array and read back exactly.
const QString kListMarker = QStringLiteral("@list:");
} // namespace

SettingsPrefs::SettingsPrefs()
    : m_settings(std::make_unique<QSettings>())
{
}

SettingsPrefs::SettingsPrefs(const QString& iniPath)
    : m_settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat))
{
}

SettingsPrefs::~SettingsPrefs() = default;

bool SettingsPrefs::contains(const QString& key) const
{
    return m_settings->contains(key);
}

void SettingsPrefs::remove(const QString& key)
{
    m_settings->remove(key);
    m_settings->sync();
}

QString SettingsPrefs::errorText() const
{
    switch (m_settings->status()) {
    case QSettings::NoError:
        return {};
    case QSettings::AccessError:
        return QStringLiteral("cannot access %1").arg(m_settings->fileName());
    case QSettings::FormatError:
        return QStringLiteral("malformed %1").arg(m_settings->fileName());
    }
    return QStringLiteral("unknown error");
}

std::optional<QVariant> SettingsPrefs::read(const QString& key) const
{
    if (!m_settings->contains(key))
        return std::nullopt;
    const QVariant v = m_settings->value(key);
    if (v.typeId() == QMetaType::QString) {
        const QString text = v.toString();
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

void SettingsPrefs::write(const QString& key, const QVariant& value)
{
    if (value.typeId() == QMetaType::QStringList) {
        const QJsonArray array = QJsonArray::fromStringList(value.toStringList());
        m_settings->setValue(key, kListMarker + QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
    } else {
        m_settings->setValue(key, value);
    }
    m_settings->sync();
}

} // namespace qb
