#include "frame_testing.h"

#include <QtTest>

using namespace qb;
using namespace qb::frametest;

class TestTransitionSheets : public QObject {
    Q_OBJECT

private slots:
};

QTEST_MAIN(TestTransitionSheets)
#include "tst_transition_sheets.moc"
