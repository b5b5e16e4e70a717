#include <QtTest>

class TstDeploymentSettings : public QObject {
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstDeploymentSettings)
#include "tst_deployment_settings.moc"
