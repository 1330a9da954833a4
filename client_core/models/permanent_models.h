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

#include "client_core/models/client_core_models.h"

namespace ClientCore {
namespace Models {

class LocalVideoSourceList;

// The data a contact is made with.
struct ContactCreation {
    const char* displayName = nullptr;  // null or empty: none; cut to 255 characters
    bool server = false;                // the service's own contact
};

class Contact : public Model {
public:
    // Tree lock held; enters the user models' contact registry.
    Contact(UserModels* user, const ContactCreation& creation);
    ~Contact() override;

    // Tree lock held: once marked, the contact is given up by updateLifetime
    // when nothing refers to it any more.
    void markSafeToDestroy() { m_safeToDestroy = true; }
    // Tree lock held: gives the contact up when it is safe to destroy, is not
    // given up yet and nothing refers to it.
    void updateLifetime();
    bool isServerContact() const { return m_server; }
    // Tree lock held.
    const char* getDisplayName() const { return m_displayName; }
    // Tree lock held: forgets the names (an orderly sign-out).
    void clearNames() { m_displayName[0] = '\0'; }

private:
    char m_displayName[256] = {};
    const bool m_server;
    bool m_safeToDestroy = false;  // tree lock
};

class ContactList : public Model {
public:
    // Tree lock held; the list registers under its own name.
    ContactList(UserModels* user, const char* name);
};

class HuddletList : public Model {
public:
    explicit HuddletList(UserModels* user);
    // Tree lock held: huddlets on the list.
    virtual uint32_t memberCount() const { return 0; }
};

class ActivityList : public Model {
public:
    explicit ActivityList(UserModels* user);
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
