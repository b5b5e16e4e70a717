#pragma once

#include <QString>

#include <QByteArray>

#include <optional>

namespace qb {

class Prefs;

// The playlist kept in the preferences so that a device can start its slideshow without network:
// the raw body of the last accepted playlist reply and the pairing code it was fetched with. A body
// saved under another code than the current one is never handed out.
//
// One instance per process: it remembers the pair it wrote last, so saving an unchanged playlist
// again costs no write.
class SavedPlaylist {
public:
    explicit SavedPlaylist(Prefs& prefs);
    SavedPlaylist(const SavedPlaylist&) = delete;
    SavedPlaylist& operator=(const SavedPlaylist&) = delete;

    // Keeps `body` under the current (trimmed) pairing code. A failing store is logged once per
    // call; nothing is retried, but the failed pair is not remembered, so the next save of the same
    // body writes again.
    void save(const QString& body);
    // The same for a body as received (UTF-8): an unchanged body is recognised without turning it
    // into text (a long playlist takes tens of ms to convert).
    void save(const QByteArray& utf8Body);

    // The saved body, or none when there is none, it belongs to another code (it is then removed)
    // or the store cannot be read.
    std::optional<QString> read();

    // Removes the saved playlist and forgets the remembered pair; errors are ignored.
    void clear();

private:
    struct SavedPair {
        QByteArray body; // UTF-8
        QString code;
    };

    QString currentCode() const;

    Prefs& m_prefs;
    std::optional<SavedPair> m_lastSaved;
};

} // namespace qb
