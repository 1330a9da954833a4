// A test's scratch folder: made fresh in the test program's scratch root and
// removed with everything in it when the object goes, so that a test run by
// hand or by ctest leaves nothing behind. One owner; not copyable.
//
// The scratch root is one folder per test program under the temporary
// folder ($TMPDIR, which tools/test.sh points into its run folder; /tmp when
// unset), made at its first use and removed with all it holds when the
// program ends. A process the program starts with its environment (a death
// test's second run of the program, which ends inside the death statement
// without its destructors) puts its folders in the same root, so the
// parent's end removes them too.
#pragma once

#include <string>

namespace TestSupport {

// $TMPDIR when it names a folder, else /tmp.
std::string tempRoot();

// The test program's scratch root (see above), enterable by other users
// (servers that run under their own); empty when it could not be made.
const std::string& scratchRoot();

class ScratchFolder {
public:
    // stem: the start of the folder's name (a random part follows).
    explicit ScratchFolder(const std::string& stem = "vn-test");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // False when the folder could not be made (path() is then empty).
    bool made() const { return !m_path.empty(); }
    // The folder, without a trailing slash.
    const std::string& path() const { return m_path; }
    // A name inside the folder: path() + "/" + name.
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
    int m_owner = 0;  // the process that made it: a forked child leaves it be
};

}  // namespace TestSupport
