#include "frame_testing.h"

#include <QtTest>

using namespace qb;
using namespace qb::frametest;

class TestTransitionShapes : public QObject {
    Q_OBJECT

private slots:
};

QTEST_MAIN(TestTransitionShapes)
#include "tst_transition_shapes.moc"
