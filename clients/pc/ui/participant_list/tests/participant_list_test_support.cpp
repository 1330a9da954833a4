#include "clients/pc/ui/participant_list/tests/participant_list_test_support.h"

#include "clients/pc/models/testing/models_test_support.h"

// The font library keeps a cache for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace DeskoParticipantListTest {

QApplication* application() {
    return Desko::Models::Testing::offscreenApplication<QApplication>(
        "desko_ui_participant_list_tests");
}

English::English() {
    m_loaded = m_translator.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_en_US.qm"));
    if (m_loaded) QCoreApplication::installTranslator(&m_translator);
}

English::~English() {
    QCoreApplication::removeTranslator(&m_translator);
}

}  // namespace DeskoParticipantListTest
