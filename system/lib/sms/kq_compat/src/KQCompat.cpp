/*
 * Creates the process-wide instance on demand and stores the host's callbacks in it. GetInstance
 * reads myInstance without a lock and takes creationMutex only when it is empty, then looks again
 * before constructing. The generated setters lock the mutex handed to the constructor instead.
 */
#include "KQCompat.h"

#include <mutex>

#include "KQCompatImpl.h"

namespace kq {

std::atomic<KQCompat*> KQCompat::myInstance(nullptr);

namespace {

std::mutex& creationMutex()
{
    static std::mutex mutex;
    return mutex;
}

KQCompat::InstanceFactory& instanceFactory()
{
    static KQCompat::InstanceFactory factory;
    return factory;
}

}  // namespace

// Only binds the reference: the derived class's mutex is not constructed yet, so it must not be
// locked here.
KQCompat::KQCompat(boost::recursive_mutex& apiMutex) : slotMutex(apiMutex) {}

KQCompat::~KQCompat() = default;

KQCompat* KQCompat::GetInstance()
{
    KQCompat* instance = myInstance.load(std::memory_order_acquire);
    if (instance)
        return instance;
    std::lock_guard<std::mutex> lock(creationMutex());
    instance = myInstance.load(std::memory_order_relaxed);
    if (!instance) {
        // Runs with creationMutex held, so neither the factory nor the constructor may call
        // GetInstance or setInstanceFactory: the mutex is not recursive.
        instance = instanceFactory() ? instanceFactory()() : new KQCompatImpl();
        myInstance.store(instance, std::memory_order_release);
    }
    return instance;
}

void KQCompat::setInstanceFactory(const InstanceFactory& factory)
{
    std::lock_guard<std::mutex> lock(creationMutex());
    instanceFactory() = factory;
}

#define KQ_SLOT_SETTER(event, cType, Type, member, setter)          \
    void KQCompat::setter(Type callback)                            \
    {                                                               \
        boost::lock_guard<boost::recursive_mutex> lock(slotMutex);  \
        member = callback;                                          \
    }
KQ_CALLBACK_SLOTS(KQ_SLOT_SETTER)
#undef KQ_SLOT_SETTER

}  // namespace kq
