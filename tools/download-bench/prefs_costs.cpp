// download-bench-prefs: what the preference store costs the UI thread with a long playlist's body
// in it (7.4 MB of JSON for 100,000 slides). Before: QSettings with the body inside the INI file, as
// the store kept it, rewritten whole at every write. After: SettingsPrefs, the body in a file of its
// own written in the background. Each: writing the body, then a small key while the body is stored;
// after, also the writer's time to disk, the first read of a reopened store and the one-time move
// of a body out of a store an earlier version wrote.

#include "core/settings_prefs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace qb;

namespace {

constexpr int kSlides = 100000;
constexpr int kRounds = 5;
const QString kBodyKey = QStringLiteral("cached_playlist_json");

QString playlistBody(int round)
{
    QString body = QStringLiteral("[{\"orientation\":\"H\",\"round\":%1}").arg(round);
    body.reserve(7'500'000);
    for (int i = 0; i < kSlides; ++i)
        body += QStringLiteral(",{\"url\":\"https://media.example/p/%1.jpg\",\"type\":\"image/jpeg\",\"duration\":10}").arg(i);
    return body + QLatin1Char(']');
}

struct Times {
    std::vector<double> ms;
    void add(const QElapsedTimer& t) { ms.push_back(double(t.nsecsElapsed()) / 1e6); }
    double median()
    {
        std::sort(ms.begin(), ms.end());
        return ms[ms.size() / 2];
    }
    double max() const { return *std::max_element(ms.begin(), ms.end()); }
};

void report(const char* what, Times& times)
{
    std::printf("  %-64s median %8.2f ms, max %8.2f ms\n", what, times.median(), times.max());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir dir;
    std::vector<QString> bodies;
    for (int r = 0; r <= kRounds; ++r)
        bodies.push_back(playlistBody(r));
    std::printf("preference store with a playlist body of %.1f MB (%d slides):\n", double(bodies[0].toUtf8().size()) / 1e6,
                kSlides);

    {
        QSettings ini(dir.filePath(QStringLiteral("before.ini")), QSettings::IniFormat);
        Times body;
        Times small;
        for (int r = 0; r < kRounds; ++r) {
            QElapsedTimer t;
            t.start();
            ini.setValue(kBodyKey, bodies[r]);
            ini.sync();
            body.add(t);
            t.restart();
            ini.setValue(QStringLiteral("small"), r);
            ini.sync();
            small.add(t);
        }
        std::printf("before (the body inside the INI file, %.1f MB):\n",
                    double(QFileInfo(dir.filePath(QStringLiteral("before.ini"))).size()) / 1e6);
        report("writing the body (UI thread)", body);
        report("writing a small key while the body is stored", small);
    }

    const QString path = dir.filePath(QStringLiteral("after.ini"));
    {
        SettingsPrefs prefs(path);
        Times body;
        Times small;
        Times disk;
        Times idle;
        Times burst;
        for (int r = 0; r < kRounds; ++r) {
            QElapsedTimer t;
            t.start();
            prefs.setString(kBodyKey, bodies[r]);
            body.add(t);
            t.restart();
            prefs.setInt(QStringLiteral("small"), r);
            small.add(t);
            t.restart();
            prefs.waitForWrites();
            disk.add(t);
            t.restart();
            prefs.setInt(QStringLiteral("small"), -r);
            idle.add(t);
        }
        // Writes in quick succession, with the writer busy with the one before.
        for (int r = 0; r < kRounds; ++r) {
            QElapsedTimer t;
            t.start();
            prefs.setString(kBodyKey, bodies[kRounds - r]);
            burst.add(t);
        }
        std::printf("after (the body in its own file, INI file of %lld bytes):\n",
                    static_cast<long long>(QFileInfo(path).size()));
        report("writing the body (UI thread)", body);
        report("writing a small key just after (the body still being written)", small);
        report("writing a small key with the body on disk", idle);
        report("writing the body while the previous one is being written", burst);
        report("the background writer, until the body is on disk", disk);
    }
    {
        // A store an earlier version left with the body inside: its first write moves the body out.
        const QString old = dir.filePath(QStringLiteral("earlier.ini"));
        {
            QSettings ini(old, QSettings::IniFormat);
            ini.setValue(kBodyKey, bodies[0]);
        }
        SettingsPrefs prefs(old);
        QElapsedTimer t;
        t.start();
        prefs.setInt(QStringLiteral("small"), 1);
        Times move;
        move.add(t);
        report("the first small write to an earlier version's store (once)", move);
    }
    {
        QElapsedTimer t;
        t.start();
        SettingsPrefs prefs(path);
        const qsizetype size = prefs.getString(kBodyKey).value_or(QString()).size();
        Times read;
        read.add(t);
        report("a reopened store's first read of the body", read);
        if (size != bodies[1].size())
            return 1;
    }
    return 0;
}
