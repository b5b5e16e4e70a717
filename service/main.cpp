/*
 * Command-line entry point: the first argument selects serve(), which fills a ServiceOptions,
 * starts the Service and runs the event loop, or admin(), which passes one command to AdminClient
 * and returns its exit code. Both walk their arguments by index. The parsing helpers mostly print
 * their own message before they report failure, so callers need only return a code: 2 for bad
 * usage, 1 for a service that does not start. Errors go to stderr, while the listening line,
 * command output and requested help go to stdout.
 */
#include "admin_client.h"
#include "admin_key.h"
#include "service.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>

#include <cstdio>
#include <optional>

using namespace qb::service;

namespace {

// Adds the final line break only when it is missing, so callers may pass text with or without one.
void printError(const QString& text) {
    const QByteArray bytes = (text.endsWith(u'\n') ? text : text + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void printOut(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // Output to a pipe is normally held back in a buffer. The flush lets a program that waits for
    // the listening line see it at once, although the process keeps running.
    std::fflush(stdout);
}

QString usage() {
    return QStringLiteral(
               "usage:\n"
               "  quillbeam-service serve --listen HOST:PORT --data DIR [--admin-key-file FILE] [--demo]\n"
               "                          [--public-url URL] [--clock-offset-seconds N] [--log-requests]\n"
               "                          [--realtime-port PORT] [--realtime-public-url WS_URL]\n"
               "                          [--realtime-key-file FILE] [--realtime-token-ttl SECONDS]\n"
               "                          [--realtime-ping SECONDS] [--realtime-max-connections N]\n"
               "                          [--realtime-max-per-address N]\n"
               "  quillbeam-service admin --server URL [--key-file FILE] COMMAND [ARGS...]\n\n"
               "The admin key comes from --admin-key-file / --key-file, else from the environment variable\n"
               "QUILLBEAM_ADMIN_KEY; serve falls back to DIR/admin.key (made when missing). The real-time\n"
               "connection tokens are signed with --realtime-key-file, else DIR/realtime.key (made when missing).\n\n") +
           AdminClient::usage();
}

// The host keeps the text as typed, brackets included, for the printed URL; the address is its
// parsed form, which the service gets.
struct ListenAddress {
    QHostAddress address;
    QString host;
    quint16 port = 0;
};

// Splits at the last colon, because IPv6 addresses contain colons themselves: "[::1]:8080" gives
// host "[::1]" and port 8080. Port 0 is accepted.
std::optional<ListenAddress> parseListen(const QString& text) {
    const qsizetype colon = text.lastIndexOf(u':');
    // Covers both a missing colon (-1) and an empty host such as ":8080" (0).
    if (colon <= 0)
        return std::nullopt;
    ListenAddress result;
    result.host = text.left(colon);
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (!ok || port > 65535)
        return std::nullopt;
    result.port = quint16(port);
    QString bare = result.host;
    if (bare.startsWith(u'[') && bare.endsWith(u']'))
        bare = bare.mid(1, bare.size() - 2);
    // QHostAddress parses numeric addresses and does not look up names, so this one name is mapped
    // by hand, to the IPv4 loopback address. Other host names are rejected.
    if (bare == QLatin1String("localhost"))
        result.address = QHostAddress(QHostAddress::LocalHost);
    else if (!result.address.setAddress(bare))
        return std::nullopt;
    return result;
}

// Takes the value of an option that needs one; nullopt (and a message) when it is missing.
// The admin key is never taken from the command line, where every user of the machine can read it.
bool refuseKeyOnCommandLine(const QString& arg) {
    // Compares whole names, so --admin-key-file and --key-file pass.
    if (arg != QLatin1String("--admin-key") && arg != QLatin1String("--key"))
        return false;
    printError(QStringLiteral("%1 is not accepted: a key on the command line is visible to every user of the "
                              "machine; put it in a file (--admin-key-file / --key-file) or in "
                              "QUILLBEAM_ADMIN_KEY\n")
                   .arg(arg));
    return true;
}

// Gives nullopt, with a message, only when the file cannot be opened. An empty file gives an empty
// key, and each caller decides what that means. At most 4096 bytes are read, and white space
// around the key, such as an editor's final line break, is dropped.
std::optional<QByteArray> readKeyFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        printError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    return file.read(4096).trimmed();
}

QByteArray keyFromEnvironment() {
    // An unset variable gives an empty array, the same as an empty one.
    return qgetenv("QUILLBEAM_ADMIN_KEY").trimmed();
}

// Moves i onto the value, so the caller's own ++i then steps to the next option. The value is
// taken as it stands, even if it begins with "--".
std::optional<QString> optionValue(const QStringList& args, qsizetype& i) {
    if (i + 1 >= args.size()) {
        printError(QStringLiteral("%1 needs a value").arg(args[i]));
        return std::nullopt;
    }
    return args[++i];
}

// The real-time options: -1 not one of them, 0 taken, 2 a bad value (with a message).
int realtimeOption(const QString& arg, const QString& value, ServiceOptions& options) {
    RealtimeOptions& realtime = options.realtime;
    if (arg == QLatin1String("--realtime-public-url")) {
        realtime.publicUrl = value;
        return 0;
    }
    if (arg == QLatin1String("--realtime-key-file")) {
        const std::optional<QByteArray> key = readKeyFile(value);
        if (!key)
            return 2;
        options.realtimeKey = *key;
        return 0;
    }
    // Parsed before the option name is known, and without a message on failure, so an unknown
    // option still reaches the -1 below whatever its value is.
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    // Tests ok first, so text that is not a number is reported in the same way as a number out of
    // range.
    const auto positive = [&](qint64 max) {
        if (ok && number > 0 && number <= max)
            return true;
        printError(QStringLiteral("%1 wants a whole number from 1 to %2").arg(arg).arg(max));
        return false;
    };
    if (arg == QLatin1String("--realtime-port")) {
        if (!ok || number < 0 || number > 65535) {
            printError(QStringLiteral("--realtime-port wants 0 to 65535"));
            return 2;
        }
        realtime.port = quint16(number);
    } else if (arg == QLatin1String("--realtime-token-ttl")) {
        // The limit is 366 days, or 31622400 seconds.
        if (!positive(366LL * 24 * 3600))
            return 2;
        realtime.tokenTtlSecs = number;
    } else if (arg == QLatin1String("--realtime-ping")) {
        if (!positive(3600))
            return 2;
        // The limit of 3600 seconds gives at most 3600000 ms, which fits in an int.
        realtime.pingIntervalMs = int(number * 1000);
        // Keeps the wait for a pong within half a ping interval: a ping every 10 seconds caps it
        // at 5000 ms. The timeout is only lowered here, so a shorter one stays as it is.
        realtime.pongTimeoutMs = std::min(realtime.pongTimeoutMs, realtime.pingIntervalMs / 2);
    } else if (arg == QLatin1String("--realtime-max-connections")) {
        if (!positive(1000000))
            return 2;
        realtime.maxConnections = int(number);
    } else if (arg == QLatin1String("--realtime-max-per-address")) {
        if (!positive(1000000))
            return 2;
        realtime.maxConnectionsPerClient = int(number);
    } else {
        return -1;
    }
    return 0;
}

int serve(QCoreApplication& app, const QStringList& args) {
    ServiceOptions options;
    std::optional<ListenAddress> listen;
    // Options may come in any order, and a repeated one overwrites the earlier value. What must be
    // present is checked after the loop.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // Checked first, so a key given this way gets its own explanation and not the message for
        // unknown options.
        if (refuseKeyOnCommandLine(arg))
            return 2;
        if (arg == QLatin1String("--demo")) {
            options.demo = true;
            options.demoVideos = true;
            options.liveStream = true;
        } else if (arg == QLatin1String("--log-requests")) {
            options.logRequests = true;
        } else if (arg == QLatin1String("--listen") || arg == QLatin1String("--data") ||
                   arg == QLatin1String("--admin-key-file") || arg == QLatin1String("--public-url") ||
                   arg == QLatin1String("--clock-offset-seconds")) {
            const std::optional<QString> value = optionValue(args, i);
            if (!value)
                return 2;
            if (arg == QLatin1String("--listen")) {
                listen = parseListen(*value);
                if (!listen) {
                    printError(QStringLiteral("--listen wants HOST:PORT, e.g. 127.0.0.1:8080"));
                    return 2;
                }
            } else if (arg == QLatin1String("--data")) {
                options.dataDir = *value;
            } else if (arg == QLatin1String("--admin-key-file")) {
                const std::optional<QByteArray> key = readKeyFile(*value);
                if (!key)
                    return 2;
                // A key file that was named but is empty stops the start, so the service does not
                // go on with a key from another source than the one asked for.
                if (key->isEmpty()) {
                    printError(QStringLiteral("%1 holds no key").arg(*value));
                    return 1;
                }
                options.adminKey = *key;
            } else if (arg == QLatin1String("--public-url")) {
                options.publicBaseUrl = *value;
            } else {
                bool ok = false;
                options.clockOffsetSeconds = value->toLongLong(&ok);
                if (!ok) {
                    printError(QStringLiteral("--clock-offset-seconds wants a whole number"));
                    return 2;
                }
            }
        } else if (arg.startsWith(QLatin1String("--realtime-"))) {
            const std::optional<QString> value = optionValue(args, i);
            if (!value)
                return 2;
            const int taken = realtimeOption(arg, *value, options);
            // Positive is an exit code whose message has been printed already; negative means the
            // name was not recognised, so the message is printed here.
            if (taken > 0)
                return taken;
            if (taken < 0) {
                printError(QStringLiteral("unknown option %1\n").arg(arg) + usage());
                return 2;
            }
        } else {
            printError(QStringLiteral("unknown option %1\n").arg(arg) + usage());
            return 2;
        }
    }
    if (!listen || options.dataDir.isEmpty()) {
        printError(QStringLiteral("serve needs --listen and --data\n") + usage());
        return 2;
    }
    if (options.adminKey.isEmpty())
        options.adminKey = keyFromEnvironment(); // still empty: the data folder's admin.key
    options.address = listen->address;
    options.port = listen->port;

    // Lives on this function's stack until app.exec() returns, so it exists for the whole run of
    // the event loop.
    Service service(options);
    QString error;
    if (!service.start(&error)) {
        printError(error);
        return 1;
    }
    qInfo().noquote() << QStringLiteral("⚡ Real-time endpoint at %1").arg(service.realtimeUrl());
    // Prints the port the service reports and not the requested one, because with port 0 the
    // system chooses it. The host still has its brackets, as an IPv6 address in a URL needs.
    printOut(QStringLiteral("listening on http://%1:%2\n").arg(listen->host).arg(service.port()).toUtf8());
    return app.exec();
}

int admin(const QStringList& args) {
    QString server;
    QByteArray key;
    qsizetype i = 0;
    // Stops at the first argument without a leading "--". That is the command, and everything
    // after it, options included, is left for AdminClient.
    for (; i < args.size() && args[i].startsWith(QLatin1String("--")); ++i) {
        const QString& arg = args[i];
        if (refuseKeyOnCommandLine(arg))
            return 2;
        // Each option accepted here takes a value, so it is fetched before the name is compared.
        const std::optional<QString> value = optionValue(args, i);
        if (!value)
            return 2;
        if (arg == QLatin1String("--server")) {
            server = *value;
        } else if (arg == QLatin1String("--key-file")) {
            const std::optional<QByteArray> fromFile = readKeyFile(*value);
            if (!fromFile)
                return 2;
            key = *fromFile;
        } else {
            printError(QStringLiteral("unknown option %1\n").arg(arg) + usage());
            return 2;
        }
    }
    // Unlike in serve(), an empty key file is no error here: the environment is tried next.
    if (key.isEmpty())
        key = keyFromEnvironment();
    const QUrl url(server);
    // Without --server the URL is empty and therefore not valid, so this test also catches the
    // missing option.
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
        key.isEmpty() || i >= args.size()) {
        printError(
            QStringLiteral("admin needs --server URL, a key (--key-file FILE or QUILLBEAM_ADMIN_KEY) and a command\n") +
            usage());
        return 2;
    }
    AdminClient client(url, key);
    const AdminClient::Result result = client.run(args.mid(i));
    if (!result.output.isEmpty())
        printOut(result.output);
    if (!result.error.isEmpty())
        printError(result.error);
    return result.exitCode;
}

} // namespace

int main(int argc, char** argv) {
    // Qt's plain Unix event dispatcher instead of the GLib one: GLib keeps socket notifiers in a
    // list, so with thousands of real-time connections every write notifier turned on or off walks
    // all of them (a command to 5,000 screens took 0.9 s instead of 0.2 s).
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // The event dispatcher is chosen while this object is constructed, so the variable has to be
    // set before it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillbeam-service"));
    const QStringList args = app.arguments().mid(1);
    // value(0) gives an empty string when there are no arguments, which matches no command and
    // ends at the usage error below.
    const QString command = args.value(0);
    if (command == QLatin1String("serve"))
        return serve(app, args.mid(1));
    if (command == QLatin1String("admin"))
        return admin(args.mid(1));
    if (command == QLatin1String("help") || command == QLatin1String("--help") ||
        command == QLatin1String("-h")) {
        printOut(usage().toUtf8());
        return 0;
    }
    printError(usage());
    return 2;
}
