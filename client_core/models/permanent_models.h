// The models that the user models keep for their whole life, as far as the
// tree itself needs them: the contact lists, the local and the server
// contact, the huddlet list, the activity list and the local video sources.
// Their contents (members, methods, items) belong to the classes' own
// modules and are added there; what is here is their registration, their
// part in the teardown count and their lifetimes.
//
// Every constructor and destructor runs with the tree lock held (the
// factories are called under it); the twins are made by the registered
// factories (model_factories.h).
#pragma once

#include <cstdint>
#include <vector>

#include "client_core/models/activity_list.h"
#include "client_core/models/client_core_models.h"
#include "client_core/models/contact.h"

namespace ClientCore {
namespace Models {

class LocalVideoSourceList;

class HuddletList : public Model {
public:
    explicit HuddletList(UserModels* user);
    // Tree lock held: huddlets on the list.
    virtual uint32_t memberCount() const { return 0; }
};

// What a local video source is made from: 0 a window, 1 a monitor.
struct LocalVideoSourceCreation {
    uint32_t kind = 0;
    const char* name = nullptr;  // cut to 255 characters
};

class LocalVideoSource : public Model {
public:
    // May be made at any time, even while the tree is torn down.
    LocalVideoSource(UserModels* user, const LocalVideoSourceCreation& creation);
    // Tree lock held; leaves its list.
    ~LocalVideoSource() override;
    const char* getName() const { return m_name; }
    uint32_t getSourceKind() const { return m_kind; }

private:
    friend class LocalVideoSourceList;
    char m_name[256] = {};
    const uint32_t m_kind;
    LocalVideoSourceList* m_list = nullptr;  // tree lock; the list that holds this source
};

class LocalVideoSourceList : public Model {
public:
    explicit LocalVideoSourceList(UserModels* user);
    ~LocalVideoSourceList() override;
    // Tree lock held. The list keeps the source as a permanent model.
    void add(LocalVideoSource* source);
    // Tree lock held.
    uint32_t sourceCount() const { return static_cast<uint32_t>(m_sources.size()); }
    LocalVideoSource* sourceAt(uint32_t index) const { return m_sources.at(index); }
    // Tree lock held: gives the list's sources up with the list.
    void signalDestroy() override;

private:
    friend class LocalVideoSource;
    void forget(LocalVideoSource* source);

    std::vector<LocalVideoSource*> m_sources;  // tree lock; models of the same tree
};

}  // namespace Models
}  // namespace ClientCore
