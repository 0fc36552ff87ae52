/*
 * Gives the shell tests a readable print of QString in failed checks, and the environment in which
 * they start the program as a child process.
 */
#pragma once

#include "tests/state/TempHome.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

#include <ostream>

// GoogleTest finds PrintTo through the namespace of the argument's type, so it stands in the
// global one beside QString.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace vantorel::testing {

// The environment the program runs in for a test: the test's own home folders, English (United States), Berlin.
inline QProcessEnvironment ProgramEnvironment(const TempHome& home, const QString& platform) {
    // Starting from a copy keeps PATH, DISPLAY and the like for the child, and the test's own
    // environment stays unchanged.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home.Root().string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home.Root() / "config").string()));
    environment.insert("XDG_DATA_HOME", QString::fromStdString((home.Root() / "data").string()));
    environment.insert("XDG_CACHE_HOME", QString::fromStdString((home.Root() / "cache").string()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.Root().string()));
    environment.insert("LANG", "en_US.UTF-8");
    environment.insert("TZ", "Europe/Berlin");
    environment.insert("QT_QPA_PLATFORM", platform);
    // A value inherited from the caller's shell could otherwise choose the renderer.
    environment.remove("VANTOREL_SOFTWARE_RENDERING");
    return environment;
}

} // namespace vantorel::testing
