#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace qb {

// The root navigator. It holds the authoritative stack of routes (a screen at the bottom, menus,
// sheets and dialogs above it) and asks the view to mirror every change through its signals; the
// view never changes its stack on its own. Routes are known by an id that is never reused.
class Navigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application's navigator")
    Q_PROPERTY(int depth READ depth NOTIFY changed)
    Q_PROPERTY(int currentId READ currentId NOTIFY changed)
    Q_PROPERTY(QString currentPage READ currentPage NOTIFY changed)

public:
    explicit Navigator(QObject* parent = nullptr);

    int depth() const { return static_cast<int>(m_routes.size()); }
    int currentId() const { return m_routes.isEmpty() ? 0 : m_routes.last().id; }
    QString currentPage() const { return m_routes.isEmpty() ? QString() : m_routes.last().page; }
    QStringList pages() const;
    Q_INVOKABLE bool contains(int routeId) const { return indexOf(routeId) >= 0; }
    Q_INVOKABLE bool canPop() const { return m_routes.size() > 1; }

    // Drops every route and shows page as the only one (the home route, a view-tree restart).
    Q_INVOKABLE int resetTo(const QString& page, const QVariantMap& props = {});
    // Opens page above everything (menus, dialogs).
    Q_INVOKABLE int push(const QString& page, const QVariantMap& props = {});
    // Closes the top route; the first route is never popped.
    Q_INVOKABLE bool pop();
    // Closes the given route when it is still open, with everything above it.
    Q_INVOKABLE void close(int routeId);
    // Pops routes until the given one is on top (or only the first route is left). Does nothing
    // when the route is not on the stack or is already on top.
    Q_INVOKABLE void closeRoutesAbove(int routeId);
    // Replaces the given route by page after closing everything above it. Answers the new route's
    // id, or 0 when the route is no longer on the stack.
    Q_INVOKABLE int replace(int routeId, const QString& page, const QVariantMap& props = {});
    // The same, with the new route's props made for its id (a screen whose controller must know
    // its route before the view builds the page).
    int replaceWith(int routeId, const QString& page, const std::function<QVariantMap(int newRouteId)>& propsFor);

    // What the view does to mirror a change: reset (clear, then show page), push, replace the top,
    // pop the top.
    enum class Op { Reset, Push, Replace, Pop };
    Q_ENUM(Op)

Q_SIGNALS:
    // routeId, page and props are those of the new route; empty for Pop.
    void stackChange(qb::Navigator::Op op, int routeId, const QString& page, const QVariantMap& props);
    void changed();

private:
    struct Route {
        int id;
        QString page;
    };
    int indexOf(int routeId) const;

    QList<Route> m_routes;
    int m_nextId = 1;
};

} // namespace qb
