// Compiled into every test program of a ThreadSanitizer build: what the
// system's uninstrumented libraries do with their own locks, which
// ThreadSanitizer sees only in part.
//
// Qt: its locks (futexes behind QMutex) are invisible, so the posted-event
// queue that our threads reach only through QCoreApplication::postEvent,
// which Qt documents as thread-safe, shows up as racing with the GUI
// thread's processing. Only accesses made inside Qt's core library are set
// aside; a race in our own code with a Qt frame below it is still reported.
//
// Xlib: only part of its display locking is seen, and an unlock of an
// unlocked mutex is reported from inside it. Every display of ours is used
// by one thread only.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt5Core.so.5\n"
           "mutex:libX11.so.6\n";
}
