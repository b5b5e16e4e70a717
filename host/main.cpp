/*
 * Links the QML plugin in statically, then runs qb::quillbeamMain for everything.
 */
#include "quillbeam_main.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(QuillbeamPlugin)

int main(int argc, char* argv[])
{
    return qb::quillbeamMain(argc, argv);
}
