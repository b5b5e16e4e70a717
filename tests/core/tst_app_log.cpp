#include <QtTest>

class TstAppLog : public QObject {
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstAppLog)
#include "tst_app_log.moc"
