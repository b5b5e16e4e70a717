#pragma once

#include <QString>
#include <QtGlobal>

namespace qb {

class AppLog;

// Routes every message printed through Qt (qDebug, qInfo, qWarning, qCritical, qFatal, appPrint) into
// one AppLog and on to standard output. While it lives it is Qt's message handler; destroying it puts
// back the handler that was installed before. main() keeps one for the whole run.
//
// Hooks nest: destroy them in the reverse order of creation, and only after every thread that prints
// through them has stopped printing.
class PrintHook {
public:
    static constexpr qsizetype kMaxPrintLength = 600;

    explicit PrintHook(AppLog& log);
    ~PrintHook();
    PrintHook(const PrintHook&) = delete;
    PrintHook& operator=(const PrintHook&) = delete;

    // A message longer than 600 UTF-16 units keeps its first 600 (599 when that would split a
    // surrogate pair) followed by "… (<full length> chars)".
    static QString cutForPrint(const QString& message);

private:
    static void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);
    void deliver(const QString& message);

    AppLog& m_log;
    QtMessageHandler m_previousHandler = nullptr;
    PrintHook* m_previousHook = nullptr;
};

} // namespace qb
