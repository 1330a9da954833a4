// Compiled into every test program and program of a ThreadSanitizer build
// (the programs the tests start, desko among them, report too): what the
// system's uninstrumented libraries do with their own locks, which
// ThreadSanitizer sees only in part.
//
// Qt: its locks (futexes behind QMutex) are invisible, so the posted-event
// queue that our threads reach only through QCoreApplication::postEvent,
// which Qt documents as thread-safe, shows up as racing with the GUI
// thread's processing. Only accesses made inside Qt's core library are set
// aside; a race in our own code with a Qt frame below it is still reported.
//
// A queued QMetaObject::invokeMethod reads the receiver's meta-object on
// the calling thread and hands the call over through the same queue; the
// receiver may then be deleted on the GUI thread, which ThreadSanitizer
// sees as racing with that read.
//
// GLib, under Qt's event dispatcher and network threads: the same, for its
// wake-up descriptors.
//
// D-Bus (libdbus and QtDBus): libdbus takes the locks Qt gives it (QMutex
// again), so its connection state shows up as racing between the test's
// thread and QtDBus's connection thread.
//
// PulseAudio: its threaded main loop makes its mutex on its own thread
// inside libpulse, which is not instrumented, so the first lock from ours
// is reported as racing with that allocation. With two main loops in one
// process (the sound output's or the grab's beside the audio devices'),
// its packets and tag structures are recycled between their threads
// through lock-free free lists inside libpulsecommon: its copies into them
// are set aside by name.
//
// Xlib: only part of its display locking is seen, and an unlock of an
// unlocked mutex is reported from inside it. Every display of ours is used
// by one thread only.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt5Core.so.5\n"
           "called_from_lib:libQt5Network.so.5\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libdbus-1.so.3\n"
           "called_from_lib:libQt5DBus.so.5\n"
           "race:QMetaObject::invokeMethod\n"
           "race:pa_mutex_lock\n"
           "race:pa_packet_new_data\n"
           "race:pa_tagstruct_puts\n"
           "race:pa_srbchannel_read\n"
           "race:pa_iochannel_read_with_ancil_data\n"
           "mutex:libX11.so.6\n"
           // Qt's xcb platform plugin: its reader thread hands events to the
           // GUI thread through a queue ordered by atomics inside the
           // uninstrumented plugin, so freeing an event it read is reported.
           "race:QXcbConnection::processXcbEvents\n"
           // Mesa's software GL driver (llvmpipe) and its worker threads,
           // uninstrumented: its own locks and fences order its accesses.
           "race:swrast_dri.so\n";
}
