#include "app/Program.h"

#include <QtQml/qqmlextensionplugin.h>

// The QML modules are linked statically; their plugins are brought in here.
Q_IMPORT_QML_PLUGIN(Vantorel_ViewModelsPlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_AppPlugin)
#ifdef VANTOREL_HAS_THEME
Q_IMPORT_QML_PLUGIN(Vantorel_ThemePlugin)
#endif
#ifdef VANTOREL_HAS_GRID
Q_IMPORT_QML_PLUGIN(Vantorel_GridPlugin)
#endif
#ifdef VANTOREL_HAS_VIEWS
Q_IMPORT_QML_PLUGIN(Vantorel_ViewsPlugin)
#endif

int main(int argc, char** argv) {
    return vantorel::Program::Main(argc, argv);
}
