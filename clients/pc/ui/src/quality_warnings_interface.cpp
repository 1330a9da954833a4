#include "clients/pc/ui/quality_warnings_interface.h"

namespace Desko {
namespace Ui {

namespace {
QualityWarningsMakers g_makers;  // GUI thread
}  // namespace

void setQualityWarningsMakers(const QualityWarningsMakers& makers) {
    g_makers = makers;
}

const QualityWarningsMakers& qualityWarningsMakers() {
    return g_makers;
}

}  // namespace Ui
}  // namespace Desko
