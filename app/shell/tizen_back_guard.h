#pragma once

#include <QObject>

namespace qb {

class Navigator;

// On Tizen the back key must never close or background the player: on the last screen it is
// swallowed; with a menu or dialog open it closes that.
class TizenBackGuard : public QObject {
    Q_OBJECT

public:
    explicit TizenBackGuard(Navigator& navigator, QObject* parent = nullptr);

    // Answers whether the back key was handled here (always true: a route to close is closed).
    bool handleBack();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Navigator& m_navigator;
};

} // namespace qb
