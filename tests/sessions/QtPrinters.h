#pragma once

// Readable GoogleTest output for Qt texts (found by argument-dependent look-up: QString is a global type).

#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"';
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
            *os << static_cast<char>(c.unicode());
        else
            *os << "\\u" << std::hex << static_cast<int>(c.unicode()) << std::dec;
    }
    *os << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i)
            *os << ", ";
        PrintTo(list[i], os);
    }
    *os << ']';
}
