#include <QtTest>

class TstPlatformInfo : public QObject {
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstPlatformInfo)
#include "tst_platform_info.moc"
