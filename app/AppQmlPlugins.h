#pragma once
// The program's QML modules are linked statically; including this header in one source file of an executable
// brings in every plugin the main window needs. The program and the tests that load the whole window share it.

#include <QtQml/qqmlextensionplugin.h>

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
