#include <QtTest>

class TstPlayerSettings : public QObject {
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstPlayerSettings)
#include "tst_player_settings.moc"
