#include "client_core/models/permanent_models.h"

#include <algorithm>

#include <cstring>
#include "client_core/models/user_models.h"

namespace ClientCore {
namespace Models {
namespace {

void copyCut(char* out, size_t size, const char* text) {
    out[0] = '\0';
    if (!text) return;
    size_t length = strnlen(text, size - 1);
    memcpy(out, text, length);
    out[length] = '\0';
}

}  // namespace

HuddletList::HuddletList(UserModels* user) : Model(user, "Huddlet list") {}

LocalVideoSource::LocalVideoSource(UserModels* user, const LocalVideoSourceCreation& creation)
    : Model(user, "Local video source", true), m_kind(creation.kind) {
    copyCut(m_name, sizeof m_name, creation.name);
}

LocalVideoSource::~LocalVideoSource() {
    if (m_list) m_list->forget(this);
}

LocalVideoSourceList::LocalVideoSourceList(UserModels* user)
    : Model(user, "Local video source list") {}

LocalVideoSourceList::~LocalVideoSourceList() {
    for (LocalVideoSource* source : m_sources) source->m_list = nullptr;
}

void LocalVideoSourceList::add(LocalVideoSource* source) {
    if (!checkLockHeld()) return;
    if (!VN_MODEL_CHECK(m_user, kModelsSourcePath, source->m_list == nullptr)) return;
    source->m_list = this;
    m_sources.push_back(source);
}

void LocalVideoSourceList::forget(LocalVideoSource* source) {
    m_sources.erase(std::remove(m_sources.begin(), m_sources.end(), source), m_sources.end());
}

void LocalVideoSourceList::signalDestroy() {
    for (LocalVideoSource* source : m_sources) {
        if (!source->isDestroySignalled()) source->signalDestroy();
    }
    Model::signalDestroy();
}

}  // namespace Models
}  // namespace ClientCore
