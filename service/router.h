#pragma once

#include "http_request.h"
#include "http_response.h"

#include <QList>
#include <QString>

#include <functional>

namespace qb::service {

// Maps method and path to a handler. A GET route also answers HEAD (the server leaves out the body);
// a known path with another method gets 405 with an Allow header, an unknown path 404.
class Router {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    void add(const QByteArray& method, const QString& path, Handler handler);
    // Every request whose path starts with prefix, whatever its method; the handler checks the rest.
    void addPrefix(const QString& prefix, Handler handler);

    HttpResponse dispatch(const HttpRequest& request) const;

private:
    struct Route {
        QByteArray method;
        QString path;
        Handler handler;
    };
    struct PrefixRoute {
        QString prefix;
        Handler handler;
    };
    QList<Route> m_routes;
    QList<PrefixRoute> m_prefixRoutes;
};

} // namespace qb::service
