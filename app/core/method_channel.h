#pragma once

#include "clock.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>

namespace qb {

struct MethodResult {
    enum class Status { Ok, NotAvailable, Error, Timeout };

    Status status = Status::NotAvailable;
    QVariant value;     // the answer when Ok (maps, lists, texts, numbers, booleans or none)
    QString error;      // why, when not Ok

    bool ok() const { return status == Status::Ok; }
    static MethodResult success(QVariant v = {}) { return {Status::Ok, std::move(v), {}}; }
    static MethodResult failure(QString e) { return {Status::Error, {}, std::move(e)}; }
    static MethodResult notAvailable(QString e) { return {Status::NotAvailable, {}, std::move(e)}; }
};

// A named channel to a host program around the player (the Android host, the Windows host's
// screen-state service). Calls are asynchronous and always answer: a host error, a missing host and
// a time-out come back as a result, never as an exception. The host can also call in (hostCall).
class MethodChannel : public QObject {
    Q_OBJECT

public:
    MethodChannel(QString name, Clock& clock, QObject* parent = nullptr);

    QString name() const { return m_name; }
    virtual bool isAvailable() const { return true; }

    // Calls a method of the host and waits at most `limit` for its answer.
    QCoro::Task<MethodResult> call(QString method, QVariant args = {}, Duration limit = std::chrono::seconds(30));

Q_SIGNALS:
    void hostCall(const QString& method, const QVariant& args);

protected:
    virtual QCoro::Task<MethodResult> invoke(QString method, QVariant args) = 0;

private:
    QString m_name;
    Clock& m_clock;
};

// The channel on platforms without such a host: every call answers NotAvailable at once.
class UnavailableMethodChannel final : public MethodChannel {
    Q_OBJECT

public:
    using MethodChannel::MethodChannel;
    bool isAvailable() const override { return false; }

protected:
    QCoro::Task<MethodResult> invoke(QString method, QVariant args) override;
};

} // namespace qb
