#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <utility>

namespace qb {

class MenuConfigSource;
class Prefs;

// The user-interface texts. The server sends them per screen in the "app" table of the menu
// configuration; every key also has a built-in English default, so the UI has a text even before
// the first contact. The saved menu configuration is read again at start-up.
class AppText : public QObject {
    Q_OBJECT

public:
    AppText(Prefs& prefs, QString siteName, QObject* parent = nullptr);

    // The service that loads the menu configuration; not owned, must outlive its use here.
    void setMenuConfigSource(MenuConfigSource* source) { m_source = source; }

    // Takes the "app" object of a menu configuration. Only entries with a non-blank text count;
    // without any such entry the texts in force stay.
    void load(const nlohmann::ordered_json& app);
    // Takes "paired" and "lang" of a menu configuration.
    void loadLang(const nlohmann::ordered_json& config);
    // Start-up: the texts and language of the saved menu configuration.
    void loadFromCache();
    // Makes sure the menu configuration was requested in this process; `force` requests it again
    // with a fresh download.
    QCoro::Task<> ensureLoaded(QString code, bool force = false);

    // The text for `key` (server text, else the built-in default, else the key itself) with every
    // "{name}" replaced by the parameter of that name.
    Q_INVOKABLE QString t(const QString& key, const QVariantMap& params = {}) const;
    QString t(const QString& key, std::initializer_list<std::pair<QString, QString>> params) const;

    // The built-in default for `key`; empty when there is none.
    QString defaultText(const QString& key) const { return m_defaults.value(key); }

    // The dashboard's language code for this screen; only known for a paired screen.
    std::optional<QString> uiLanguage() const { return m_uiLanguage; }
    // Whether the menu configuration was requested in this process.
    bool textsLoaded() const { return m_textsLoaded; }

Q_SIGNALS:
    void changed();

private:
    QString lookup(const QString& key) const;

    Prefs& m_prefs;
    MenuConfigSource* m_source = nullptr;
    QHash<QString, QString> m_defaults;
    QHash<QString, QString> m_m;
    std::optional<QString> m_uiLanguage;
    bool m_textsLoaded = false;
};

} // namespace qb
