/*
 * Loads a service's shared library, obtains its skeleton and initialises it before anyone can use
 * it. The destructor hands the skeleton back through the library's own remove function.
 */
#include "service_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace soapengine::host {

ServiceLibrary::ServiceLibrary(const std::string& path, const axutil_env_t* env) : env_(env) {
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(std::string("cannot load the service library: ") + ::dlerror());
    // RTLD_NOW has already resolved the library's function symbols, so an unresolved one fails the
    // load rather than a later request.
    auto get = reinterpret_cast<axis2_get_instance_fn>(::dlsym(handle_, AXIS2_GET_INSTANCE_SYMBOL));
    remove_ = reinterpret_cast<axis2_remove_instance_fn>(::dlsym(handle_, AXIS2_REMOVE_INSTANCE_SYMBOL));
    if (!get || !remove_)
        throw std::runtime_error("service library " + path + " lacks " AXIS2_GET_INSTANCE_SYMBOL " or "
                                 AXIS2_REMOVE_INSTANCE_SYMBOL);
    if (get(&skeleton_, env) != AXIS2_SUCCESS || !skeleton_ || !skeleton_->ops || !skeleton_->ops->invoke)
        throw std::runtime_error("service library " + path + " gave no skeleton");
    if (skeleton_->ops->init && skeleton_->ops->init(skeleton_, env) != AXIS2_SUCCESS) {
        // A constructor that throws runs no destructor, so the skeleton must be given back here.
        remove_(skeleton_, env);
        throw std::runtime_error("service library " + path + " failed to initialise");
    }
}

ServiceLibrary::~ServiceLibrary() {
    if (skeleton_) remove_(skeleton_, env_);
}

}  // namespace soapengine::host
