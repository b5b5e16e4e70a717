#include "frame_testing.h"

#include <QtTest>

using namespace qb;
using namespace qb::frametest;

class TestTransitionTiles : public QObject {
    Q_OBJECT

private slots:
};

QTEST_MAIN(TestTransitionTiles)
#include "tst_transition_tiles.moc"
