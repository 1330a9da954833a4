/*
 * Gives model adapters an atomic reference count, moves their notifications to the GUI thread
 * through posted events, and reports broken model rules. Plain reference and release change the
 * count at once on the calling thread, while the user models' variants also post an event from
 * which the matching signal is emitted. When a count reaches zero the adapter is not deleted here:
 * a request goes to the ModelEventHandler, which checks the count again. registerEventTypes has to
 * run before anything is posted, since the posted events carry the types it allots.
 */
#include "clients/pc/models/model_base.h"

#include <QCoreApplication>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "client_core/models/user_models.h"
#include "client_core/qt_ui/post_event.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "common/text_utils/vn_printf.h"
#include "platform/annotations/annotated_mutex.h"

namespace Desko {
namespace Models {
namespace {

// These four stay at None until registerEventTypes fills them in.
QEvent::Type g_referenced = QEvent::None;
QEvent::Type g_released = QEvent::None;
QEvent::Type g_modelEvent = QEvent::None;
QEvent::Type g_deleteModel = QEvent::None;

#ifdef NDEBUG
// The default depends on the build: with NDEBUG a fault is printed and the program goes on,
// otherwise it aborts. setModelFaultsStop can change this at run time.
std::atomic<bool> g_faultsStop{false};
#else
std::atomic<bool> g_faultsStop{true};
#endif

// Answers true the first time a place is reported.
bool firstReport(const char* file, unsigned line) {
    // The lock lets several threads report at once. The set keeps each file and line pair for the
    // life of the process: reporting ("a.cpp", 10) twice answers true, then false. A null file
    // becomes "" because a std::string cannot be built from null.
    static VnStdMutex mutex;
    static std::set<std::pair<std::string, unsigned>> reported;
    VnStdLock hold(mutex);
    return reported.emplace(file ? file : "", line).second;
}

}  // namespace

bool modelFaultsStop() {
    return g_faultsStop.load();
}

void setModelFaultsStop(bool stop) {
    g_faultsStop.store(stop);
}

void reportModelFault(const char* file, unsigned line, const char* text) {
    const bool stop = g_faultsStop.load();
    // Repeats are dropped only while faults do not stop the program, so a fault that is about to
    // abort is printed even if its place was reported before.
    if (!stop && !firstReport(file, line)) return;
    fprintf(stderr, "Error %s:%u: %s\n", file ? file : "", line, text ? text : "");
    fflush(stderr);
    if (stop) abort();
}

void registerEventTypes() {
    // A second call must change nothing: fresh numbers would leave events already posted under the
    // old ones unrecognised.
    if (g_referenced != QEvent::None) return;
    g_referenced = static_cast<QEvent::Type>(QEvent::registerEventType());
    g_released = static_cast<QEvent::Type>(QEvent::registerEventType());
    g_modelEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
    g_deleteModel = static_cast<QEvent::Type>(QEvent::registerEventType());
}

QEvent::Type eventReferencedType() {
    return g_referenced;
}
QEvent::Type eventReleasedType() {
    return g_released;
}
QEvent::Type eventModelEventType() {
    return g_modelEvent;
}
QEvent::Type deleteModelEventType() {
    return g_deleteModel;
}

void failModelCheck(unsigned line, const char* condition) {
    reportModelFault("clients/pc/models/desko_models_common", line, condition);
}

ModelBase::ModelBase() {
    // The adapter lives on the GUI thread whichever thread made it.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        // Without an application object the adapter stays on the thread that made it.
        moveToThread(application->thread());
    }
}

ModelBase::~ModelBase() {
    // Whoever deletes an adapter must first see that its count is zero; anything else is reported
    // as a fault, which may abort.
    if (m_referenceCount.loadAcquire() != 0) {
        failModelCheck(__LINE__, "m_referenceCount == 0");
    }
}

void ModelBase::reference(const void* object, const char* file, unsigned line) {
    // The fetch returns the value before the change, so adding one gives this caller's own result,
    // for example 0 becomes 1.
    const int count = m_referenceCount.fetchAndAddOrdered(1) + 1;
    if (isReferenceDebugging()) {
        vn_stdout_printf("%p referenced by object %p@%s:%u; reference count is %u\n",
                         static_cast<void*>(this), object, file, line,
                         static_cast<unsigned>(count));
    }
}

void ModelBase::release(const void* object, const char* file, unsigned line) {
    // The new count comes from the atomic step itself and not from a second read. If two threads
    // release a count of 2, one gets 1 and the other 0, so only one of them asks for deletion.
    const int count = m_referenceCount.fetchAndSubOrdered(1) - 1;
    if (count == 0) {
        if (isReferenceDebugging()) {
            vn_stdout_printf("%p released by object %p@%s:%u; deleting\n", static_cast<void*>(this),
                             object, file, line);
        }
        deleteModelLater();
    } else if (isReferenceDebugging()) {
        vn_stdout_printf("%p released by object %p:%s:%u; reference count is %u\n",
                         static_cast<void*>(this), object, file, line,
                         static_cast<unsigned>(count));
    }
}

// The reference counts from this moment, before the event is delivered, so it already protects the
// adapter while signalReferenced is still waiting.
void ModelBase::referencedByUserModels() {
    const int count = m_referenceCount.fetchAndAddOrdered(1) + 1;
    if (isReferenceDebugging()) {
        vn_stdout_printf("%p referenced by user models; reference count is %u\n",
                         static_cast<void*>(this), static_cast<unsigned>(count));
    }
    ClientCore::QtUi::postEvent(this, new QEvent(g_referenced));
}

// The count is not lowered here but in event(), once the posted release arrives. Until then the
// user models' reference keeps the adapter from reaching zero.
void ModelBase::releasedByUserModels() {
    if (isReferenceDebugging()) {
        vn_stdout_printf("%p released by user models; reference count is %u\n",
                         static_cast<void*>(this),
                         static_cast<unsigned>(m_referenceCount.loadAcquire()));
    }
    ClientCore::QtUi::postEvent(this, new QEvent(g_released));
}

void ModelBase::postModelEvent() {
    ClientCore::QtUi::postEvent(this, new QEvent(g_modelEvent));
}

void ModelBase::deleteModelLater() {
    // The request is counted before it is posted. In the other order the handler could take the
    // event and lower the counter before it had been raised, and misjudge which request is the
    // last.
    m_deleteRequests.fetchAndAddOrdered(1);
    getModelEventHandler()->deleteModelLater(this);
}

bool ModelBase::event(QEvent* event) {
    ClientCore::QtUi::receivedPostedEvent(event);
    const QEvent::Type type = event->type();
    if (type == g_modelEvent) {
        processModelEvent();
        return true;
    }
    if (type == g_referenced) {
        emit signalReferenced();
        if (isReferenceDebugging()) {
            vn_stdout_printf("processing %p referenced by user models; reference count is %u\n",
                             static_cast<void*>(this),
                             static_cast<unsigned>(m_referenceCount.loadAcquire()));
        }
        return true;
    }
    if (type == g_released) {
        // The signal goes out while the reference is still held. A slot that takes its own
        // reference therefore saves the adapter: a count of 1 rises to 2, then falls to 1, and no
        // deletion is requested.
        emit signalReleased();
        const int count = m_referenceCount.fetchAndSubOrdered(1) - 1;
        if (count == 0) {
            if (isReferenceDebugging()) {
                vn_stdout_printf("processing %p released by user models; deleting\n",
                                 static_cast<void*>(this));
            }
            // Deletion must go through the handler, because this object's own event() is still
            // running.
            deleteModelLater();
        } else if (isReferenceDebugging()) {
            vn_stdout_printf("processing %p released by user models; reference count is %u\n",
                             static_cast<void*>(this), static_cast<unsigned>(count));
        }
        return true;
    }
    return QObject::event(event);
}

}  // namespace Models
}  // namespace Desko
