#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace qb {

class TvAuth;

// The device's side of the real-time connection, known by the pairing code. For now it makes sure
// the device token of the code is in place; the connection itself follows the token.
class SocketHandler : public QObject {
    Q_OBJECT

public:
    explicit SocketHandler(TvAuth& tvAuth, QObject* parent = nullptr);

    // A new code: remembered, logged and its device token ensured. The same code again does
    // nothing.
    void setPairingId(const QString& code);
    // With a known code: ensures its device token. Without one: nothing.
    void connect();

    QString uniqueId() const { return m_uniqueId; }

private:
    static QCoro::Task<> ensureToken(TvAuth* tvAuth, QString code);

    TvAuth& m_tvAuth;
    QString m_uniqueId;
};

} // namespace qb
