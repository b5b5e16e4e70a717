/*
 * Runs a test class that declares no test slots yet.
 */
#include <QtTest>
class TstScheduledPlaylists : public QObject {
    Q_OBJECT
};
QTEST_MAIN(TstScheduledPlaylists)
#include "tst_scheduled_playlists.moc"
