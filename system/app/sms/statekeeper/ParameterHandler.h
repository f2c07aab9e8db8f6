// Reset handlers: one per registered parameter, holding the parameter's default.
#pragma once

#include <list>

#include <boost/shared_ptr.hpp>

#include "ipc/MessageManager.h"

namespace persistence {

class ParameterHandlerInterface {
public:
    // Puts the parameter's default back when resetGroups names its settings group.
    // Called on the server thread.
    virtual void ResetParameter(unsigned int resetGroups) = 0;

protected:
    ~ParameterHandlerInterface() = default;  // owned through shared pointers of the concrete type
};

typedef std::list<boost::shared_ptr<ParameterHandlerInterface> > ResetHandlerList;

template <typename T>
class ParameterHandler final : public ParameterHandlerInterface {
public:
    // resetMessageManager is the live manager; msg the registered default, never changed.
    ParameterHandler(ipc::MessageManager& resetMessageManager, const boost::shared_ptr<T>& msg)
        : resetMessageManager(resetMessageManager), msg(msg)
    {
    }

    // Hands the default to the live manager as if it had come from the bus, so that it is
    // stored and becomes the owned value again (unless it repeats the last value).
    void ResetParameter(unsigned int resetGroups) override
    {
        if ((resetGroups & static_cast<unsigned int>(T::group())) == 0)
            return;
        resetMessageManager.invokeMessageCallbacks(static_cast<int>(T::type()), T::getVersion(),
                                                   reinterpret_cast<const unsigned char*>(msg.get()), sizeof(T));
    }

private:
    ipc::MessageManager& resetMessageManager;  // the live manager
    boost::shared_ptr<T> msg;                  // the registered default
};

}  // namespace persistence
