// Waiting helpers for tests: poll a condition until it holds or a deadline
// passes (tests wait for a state, never for a fixed time), and set an
// environment variable for one scope. Called on the test's own thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace TestSupport {

// Calls condition() until it returns true, sleeping a few milliseconds between
// calls; true as soon as it holds, false once deadline has passed (condition is
// checked one last time then). The deadline is generous: it only bounds a
// failing test, a passing one returns as soon as the state is reached.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Sets (valueOrNull non-null) or unsets (null) an environment variable and
// restores the previous value, or its absence, when destroyed.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* valueOrNull);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

}  // namespace TestSupport
