/*
 * Runs one operator command against the service's admin API and waits for the answer. run hands
 * the words to callFor, which checks them locally and builds a Call: method, path, query, body and
 * how to treat the answer. realtimeCall does the same for the commands about channels, connections
 * and screenshots. send then makes the HTTP request and turns the reply into output, an error text
 * and an exit code, 2 for a command that was not sent and 1 for one that failed. Number ranges and
 * file contents are left for the service to judge.
 */
#include "admin_client.h"

#include "json_body.h"
#include "names.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>

namespace qb::service {

namespace {

// Reads the whole input into memory. An empty file is a success with empty bytes; nullopt means
// that it could not be opened, and *error then says why.
std::optional<QByteArray> readInput(const QString& path, QString* error) {
    QFile file;
    // "-" takes standard input. The comma expression sets the file name first and yields the
    // result of open.
    const bool opened = path == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                   : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return file.readAll();
}

} // namespace

AdminClient::AdminClient(QUrl server, QByteArray key, int timeoutMs)
    : m_server(std::move(server))
    , m_key(std::move(key))
    , m_timeoutMs(timeoutMs) {}

QString AdminClient::usage() {
    return QStringLiteral("commands:\n"
                          "  screens                      list the screens\n"
                          "  screen CODE                  everything a screen sent\n"
                          "  plays [CODE]                 counts per screen, medium, day and destination\n"
                          "  screen-plays CODE            the plays a screen posted\n"
                          "  plays-csv [CODE]             every play (of one screen) as CSV\n"
                          "  pair CODE [PLAYLIST]         pair (without PLAYLIST: claim only, \"Paired\")\n"
                          "  unpair CODE\n"
                          "  playlists                    list the playlists\n"
                          "  playlist NAME FILE           store a playlist reply (JSON array; - = stdin)\n"
                          "  schedules CODE FILE          replace the schedule windows of a screen\n"
                          "  fault PATH MODE [COUNT]      down, hang, status:CODE, body:TEXT, delay:MS,\n"
                          "                               slow:BYTES_PER_SECOND, stall-after:BYTES,\n"
                          "                               freeze, dead-segments (live media playlists)\n"
                          "  faults                       list the faults\n"
                          "  clear-faults\n"
                          "  clock SECONDS                shift the service's clock\n"
                          "  document NAME FILE           replace the menu, version or geoip document\n"
                          "  command CODE CMD [--delay SECONDS] [--why TEXT]\n"
                          "                               publish a command on the screen's channel\n"
                          "  unsubscribe CODE [2000-2999] remove the screen's subscription (2500 and up:\n"
                          "                               the client subscribes again at once)\n"
                          "  disconnect CODE [3000-4999]  close the screen's real-time connections\n"
                          "  realtime [CODE]              the real-time endpoint's counts (of one screen)\n"
                          "  screenshot CODE FILE         save the screen's newest screenshot to FILE\n");
}

// *error has to be empty on entry, because the end of this method takes a non-empty text to mean
// that a command was recognised but refused. Each test has the form "name matches and arguments
// fit"; when the second half fails, control runs on through the later tests, none of which match,
// to the return at the end.
std::optional<AdminClient::Call> AdminClient::callFor(const QStringList& command, QString* error) const {
    const QString name = command.value(0);
    // An empty command gives -1 here and an empty name, which ends as an unknown command.
    const qsizetype args = command.size() - 1;
    // Has to stand before any use of command[1] or later in a condition, since it is what proves
    // that those words exist.
    const auto needs = [&](qsizetype min, qsizetype max) {
        if (args < min || args > max) {
            *error = QStringLiteral("wrong number of arguments for \"%1\"\n").arg(name) + usage();
            return false;
        }
        return true;
    };
    // The checked words are put into paths and queries as they are; the permitted characters need
    // no escaping there.
    const auto checkName = [&](const QString& value) {
        if (!isValidName(value)) {
            *error = QStringLiteral("\"%1\" is not a valid code or name ([A-Za-z0-9_-]{1,64})").arg(value);
            return false;
        }
        return true;
    };

    if (name == QLatin1String("screens") && needs(0, 0))
        return Call{"GET", QStringLiteral("/admin/screens"), {}};
    if (name == QLatin1String("screen") && needs(1, 1) && checkName(command[1]))
        return Call{"GET", QStringLiteral("/admin/screens/") + command[1], {}};
    if ((name == QLatin1String("plays") || name == QLatin1String("plays-csv")) && needs(0, 1)) {
        if (args == 1 && !checkName(command[1]))
            return std::nullopt;
        Call call{"GET",
                  name == QLatin1String("plays") ? QStringLiteral("/admin/plays")
                                                 : QStringLiteral("/admin/plays.csv"),
                  {}};
        // A null string leaves the query off the URL. An empty "code=" would not do, since the
        // service checks a code that is present.
        call.query = args == 1 ? QStringLiteral("code=") + command[1] : QString();
        // Marks the answer as CSV, which send passes on untouched instead of trying to format it
        // as JSON.
        call.raw = name == QLatin1String("plays-csv");
        return call;
    }
    if (name == QLatin1String("screen-plays") && needs(1, 1) && checkName(command[1]))
        return Call{"GET", QStringLiteral("/admin/screens/%1/plays").arg(command[1]), {}};
    if (name == QLatin1String("pair") && needs(1, 2) && checkName(command[1])) {
        Json body = Json::object();
        if (args == 2) {
            if (!checkName(command[2]))
                return std::nullopt;
            body["playlist"] = command[2].toStdString();
        } else {
            // The service insists on the key, so a pairing without a playlist is sent as an
            // explicit null.
            body["playlist"] = nullptr;
        }
        return Call{"POST", QStringLiteral("/admin/screens/%1/pair").arg(command[1]), dumpJson(body)};
    }
    if (name == QLatin1String("unpair") && needs(1, 1) && checkName(command[1]))
        return Call{"POST", QStringLiteral("/admin/screens/%1/unpair").arg(command[1]), {}};
    if (name == QLatin1String("playlists") && needs(0, 0))
        return Call{"GET", QStringLiteral("/admin/playlists"), {}};
    if ((name == QLatin1String("playlist") || name == QLatin1String("schedules") ||
         name == QLatin1String("document")) &&
        needs(2, 2) && checkName(command[1])) {
        // The file is not parsed here; the service checks it and its complaint comes back as the
        // error.
        const std::optional<QByteArray> body = readInput(command[2], error);
        if (!body)
            return std::nullopt;
        const QString path = name == QLatin1String("playlist") ? QStringLiteral("/admin/playlists/%1")
                             : name == QLatin1String("schedules")
                                 ? QStringLiteral("/admin/screens/%1/schedules")
                                 : QStringLiteral("/admin/documents/%1");
        return Call{"PUT", path.arg(command[1]), *body};
    }
    if (name == QLatin1String("fault") && needs(2, 3)) {
        Json body = Json::object();
        body["path"] = command[1].toStdString();
        body["mode"] = command[2].toStdString();
        // Without COUNT the key is left out, and the rule is then stored without a limit on its
        // count.
        if (args == 3) {
            bool ok = false;
            const int count = command[3].toInt(&ok);
            if (!ok) {
                *error = QStringLiteral("COUNT must be a number");
                return std::nullopt;
            }
            body["count"] = count;
        }
        return Call{"POST", QStringLiteral("/admin/faults"), dumpJson(body)};
    }
    if (name == QLatin1String("faults") && needs(0, 0))
        return Call{"GET", QStringLiteral("/admin/faults"), {}};
    if (name == QLatin1String("clear-faults") && needs(0, 0))
        return Call{"DELETE", QStringLiteral("/admin/faults"), {}};
    if (name == QLatin1String("clock") && needs(1, 1)) {
        bool ok = false;
        // Negative numbers are accepted and shift the clock back. The permitted range is checked
        // by the service.
        const qint64 seconds = command[1].toLongLong(&ok);
        if (!ok) {
            *error = QStringLiteral("SECONDS must be a whole number");
            return std::nullopt;
        }
        Json body = Json::object();
        body["offset_seconds"] = seconds;
        return Call{"POST", QStringLiteral("/admin/clock"), dumpJson(body)};
    }
    // Comes after the commands above; for a name it does not know it leaves *error alone, so an
    // earlier message survives.
    if (std::optional<Call> call = realtimeCall(command, error))
        return call;
    // "screen" without a code shows why this is asked: needs has already written "wrong number of
    // arguments", which must not be replaced by "unknown command".
    if (error->isEmpty())
        *error = QStringLiteral("unknown command \"%1\"\n").arg(name) + usage();
    return std::nullopt;
}

// An empty result has two meanings, told apart by *error: untouched for a name that is not handled
// here, filled for a known command with wrong arguments.
std::optional<AdminClient::Call> AdminClient::realtimeCall(const QStringList& command, QString* error) const {
    const QString name = command.value(0);
    const QString code = command.value(1);
    const qsizetype args = command.size() - 1;
    // Returns nullopt so that a branch can set the message and leave with a single "return
    // wrong()".
    const auto wrong = [&] {
        *error = QStringLiteral("wrong arguments for \"%1\"\n").arg(name) + usage();
        return std::nullopt;
    };
    const bool known = name == QLatin1String("command") || name == QLatin1String("unsubscribe") ||
                       name == QLatin1String("disconnect") || name == QLatin1String("realtime") ||
                       name == QLatin1String("screenshot");
    if (!known)
        return std::nullopt;
    // Stands before the check of the code because this is the one form here that works without a
    // CODE.
    if (name == QLatin1String("realtime") && args == 0)
        return Call{"GET", QStringLiteral("/admin/realtime"), {}};
    if (args < 1 || !isValidName(code)) {
        wrong();
        return std::nullopt;
    }
    const QString screen = QStringLiteral("/admin/screens/") + code;
    if (name == QLatin1String("realtime") && args == 1)
        return Call{"GET", screen + QStringLiteral("/realtime"), {}};
    if (name == QLatin1String("screenshot") && args == 2) {
        Call call{"GET", screen + QStringLiteral("/screenshot"), {}};
        // Tells send to write the answer to this file instead of the output.
        call.saveTo = command[2];
        return call;
    }
    // Both commands share one form, and the command's name doubles as the last part of the path.
    // Without a number the body is an empty object.
    if ((name == QLatin1String("unsubscribe") || name == QLatin1String("disconnect")) && args <= 2) {
        Json body = Json::object();
        if (args == 2) {
            bool ok = false;
            // toInt gives 0 for text that is not a number; the body is dropped in that case, so
            // the 0 is not sent.
            body["code"] = command[2].toInt(&ok);
            if (!ok)
                return wrong();
        }
        return Call{"POST", screen + u'/' + name, dumpJson(body)};
    }
    if (name == QLatin1String("command") && args >= 2) {
        Json body = Json::object();
        body["cmd"] = command[2].toStdString();
        // Options come in pairs from index 3 on, after the command, CODE and CMD. In "command ABC
        // reload --delay 5" the pair sits at 3 and 4; a last option without a value is refused. A
        // repeated option overwrites the earlier one.
        for (qsizetype i = 3; i < command.size(); i += 2) {
            if (i + 1 >= command.size())
                return wrong();
            bool ok = true;
            // ok stays true for --why, where any text will do, and turns false for a bad number or
            // an unknown option.
            if (command[i] == QLatin1String("--delay"))
                body["delay"] = command[i + 1].toDouble(&ok);
            else if (command[i] == QLatin1String("--why"))
                body["why"] = command[i + 1].toStdString();
            else
                ok = false;
            if (!ok)
                return wrong();
        }
        return Call{"POST", screen + QStringLiteral("/commands"), dumpJson(body)};
    }
    return wrong();
}

AdminClient::Result AdminClient::run(const QStringList& command) {
    QString error;
    const std::optional<Call> call = callFor(command, &error);
    // Exit code 2 marks a mistake in the command itself; nothing has been sent.
    if (!call)
        return Result{2, {}, error};
    return send(*call);
}

// Blocks until the reply has finished, by running a local event loop, so the application object
// must exist. Other events of this thread are handled meanwhile.
AdminClient::Result AdminClient::send(const Call& call) {
    QUrl url = m_server;
    // Drops one trailing slash of the server's own path so that none is doubled: "/base/" and
    // "/base" both give "/base/admin/screens".
    url.setPath(url.path().chopped(url.path().endsWith(u'/') ? 1 : 0) + call.path);
    url.setQuery(call.query);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + m_key);
    if (!call.body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    // Without a limit, a service that stops sending would keep the loop below waiting. On a
    // timeout Qt aborts the transfer, and the reply still finishes.
    request.setTransferTimeout(m_timeoutMs);

    QNetworkAccessManager network;
    QNetworkReply* reply = network.sendCustomRequest(request, call.method, call.body);
    QEventLoop loop;
    // Has to be connected before the loop starts, since this signal is what ends it.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();

    Result result;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    // No HTTP status arrived at all, for example because the connection was refused, so the
    // network error is the one thing to report.
    if (status == 0) {
        result.exitCode = 1;
        result.error = QStringLiteral("%1: %2").arg(url.toString(), reply->errorString());
    } else if (!call.saveTo.isEmpty() && status < 400) {
        // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
        // leaves an existing file as it was. A short write counts as a failure too.
        QSaveFile file(call.saveTo);
        if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit()) {
            result.exitCode = 1;
            result.error = QStringLiteral("cannot write %1: %2").arg(call.saveTo, file.errorString());
        } else {
            result.output = QStringLiteral("saved %1 bytes to %2\n").arg(body.size()).arg(call.saveTo).toUtf8();
        }
    } else if (call.raw && status < 400) {
        // Error answers are kept out of this branch by the status test, so their message is still
        // extracted below.
        result.output = body;
    } else {
        const std::optional<Json> json = parseJson(body, "service reply");
        // JSON is indented by two for reading; a body that does not parse is shown as it came.
        result.output = json ? QByteArray::fromStdString(json->dump(2)) + '\n' : body;
        if (status >= 400) {
            result.exitCode = 1;
            // Prefers the "error" field of the reply and falls back to the whole body, for
            // instance when a proxy answers with a page of its own.
            const QString message = json && json->is_object() && json->contains("error")
                                        ? jsonText((*json)["error"])
                                        : QString::fromUtf8(body);
            result.error = QStringLiteral("HTTP %1: %2").arg(status).arg(message);
            // The body has already gone into the error text, so it is not given out a second time
            // as output.
            result.output.clear();
        }
    }
    reply->deleteLater();
    return result;
}

} // namespace qb::service
