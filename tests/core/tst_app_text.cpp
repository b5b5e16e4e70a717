#include <QtTest>

class TstAppText : public QObject {
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstAppText)
#include "tst_app_text.moc"
