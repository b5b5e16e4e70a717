#pragma once

#include <QCoroTask>
#include <QObject>
#include <QStringList>

#include <optional>

namespace qb {

// What the operating system says about the device's network links. connectionTypes() answers the
// current kinds, such as {"wifi"}, {"ethernet"}, {"mobile"} or {"none"} when there is no link;
// std::nullopt means it cannot tell (no backend), which callers treat as "not offline".
class Connectivity : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QCoro::Task<std::optional<QStringList>> connectionTypes() = 0;

Q_SIGNALS:
    // The answer of connectionTypes() may have changed.
    void changed();
};

// Over QNetworkInformation. The default backend of the platform is loaded once; without one every
// question answers "cannot tell".
class QtConnectivity final : public Connectivity {
    Q_OBJECT

public:
    explicit QtConnectivity(QObject* parent = nullptr);

    QCoro::Task<std::optional<QStringList>> connectionTypes() override;
    // The answer as it stands now, without waiting.
    std::optional<QStringList> currentTypes() const;

private:
    bool m_hasBackend = false;
};

} // namespace qb
