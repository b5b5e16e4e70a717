#include "saved_playlist.h"

#include "core/error_text.h"
#include "core/prefs.h"
#include "core/print.h"

#include <exception>

namespace qb {

namespace {

const QString kBodyKey = QStringLiteral("cached_playlist_json");
const QString kCodeKey = QStringLiteral("cached_playlist_code");
const QString kPairingCodeKey = QStringLiteral("pairing_code");

} // namespace

SavedPlaylist::SavedPlaylist(Prefs& prefs)
    : m_prefs(prefs)
{
}

QString SavedPlaylist::currentCode() const
{
    return m_prefs.getString(kPairingCodeKey).value_or(QString()).trimmed();
}

void SavedPlaylist::save(const QString& body)
{
    save(body.toUtf8());
}

void SavedPlaylist::save(const QByteArray& utf8Body)
{
    QString error;
    QString step = QStringLiteral("reading ") + kPairingCodeKey;
    try {
        const QString code = currentCode();
        if (m_lastSaved && m_lastSaved->body == utf8Body && m_lastSaved->code == code)
            return;
        m_lastSaved = SavedPair{utf8Body, code};
        // The body first: a store that fails between the two writes then holds a body under the
        // code of an older save, which a change of code rejects, never an old body under a new code.
        step = QStringLiteral("writing ") + kBodyKey;
        m_prefs.setString(kBodyKey, QString::fromUtf8(utf8Body));
        step = QStringLiteral("writing ") + kCodeKey;
        m_prefs.setString(kCodeKey, code);
        error = m_prefs.errorText();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        if (error.isEmpty())
            error = QStringLiteral("unknown error ") + step;
    } catch (...) {
        error = QStringLiteral("unknown error ") + step;
    }
    if (error.isEmpty())
        return;
    m_lastSaved.reset();
    appPrint(QStringLiteral("⚠️ Could not cache playlist: ") + error);
}

std::optional<QString> SavedPlaylist::read()
{
    QString key = kBodyKey;
    try {
        const auto body = m_prefs.getString(kBodyKey);
        if (!body)
            return std::nullopt;
        key = kCodeKey;
        const auto savedCode = m_prefs.getString(kCodeKey);
        key = kPairingCodeKey;
        if (savedCode && *savedCode != currentCode()) {
            appPrint(QStringLiteral("🗑️ Saved playlist belongs to another code (") + *savedCode
                     + QStringLiteral(") — ignored"));
            clear();
            return std::nullopt;
        }
        return body;
    } catch (...) {
        // Without the saved playlist the device cannot start offline: worth one line.
        appPrint(QStringLiteral("⚠️ Saved playlist not readable (") + key + QStringLiteral("): ") + currentErrorText());
    }
    return std::nullopt;
}

void SavedPlaylist::clear()
{
    m_lastSaved.reset();
    try {
        m_prefs.remove(kBodyKey);
    } catch (...) {
        // Ignored (nothing to retry), and the code stays so that read() still refuses the body
        // left behind for any other code.
        return;
    }
    try {
        m_prefs.remove(kCodeKey);
    } catch (...) {
        // Ignored: without the body, a code left behind makes read() answer nothing all the same.
    }
}

} // namespace qb
