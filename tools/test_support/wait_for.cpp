#include "tools/test_support/wait_for.h"

#include <cstdlib>
#include <thread>

namespace TestSupport {

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    // Short first waits keep fast conditions fast; later ones back off so a
    // loaded machine is not kept busier by the poll itself.
    auto pause = std::chrono::milliseconds(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
    return true;
}

ScopedEnv::ScopedEnv(const char* name, const char* valueOrNull) : m_name(name) {
    if (const char* old = std::getenv(name)) {
        m_had = true;
        m_old = old;
    }
    if (valueOrNull) {
        setenv(name, valueOrNull, 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (m_had) {
        setenv(m_name.c_str(), m_old.c_str(), 1);
    } else {
        unsetenv(m_name.c_str());
    }
}

}  // namespace TestSupport
