// The participant list tests' stage: one QApplication on the offscreen
// platform and the English catalogue while an English object lives.
#pragma once

#include <QApplication>
#include <QTranslator>

namespace DeskoParticipantListTest {

QApplication* application();

// The English texts while it lives; loaded() tells whether the built
// catalogue was found.
class English {
public:
    English();
    ~English();
    bool loaded() const { return m_loaded; }

private:
    QTranslator m_translator;
    bool m_loaded = false;
};

}  // namespace DeskoParticipantListTest
