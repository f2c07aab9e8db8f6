// A loaded service library and its skeleton.
#pragma once

#include <string>

#include "axis2_svc_skeleton.h"

namespace soapengine::host {

class ServiceLibrary {
public:
    // Loads the library, finds both entry points, calls axis2_get_instance once with env and
    // then the skeleton's init. Throws std::runtime_error saying what failed.
    ServiceLibrary(const std::string& path, const axutil_env_t* env);
    // Calls axis2_remove_instance with the same env. The library stays loaded: a service may
    // keep threads running until the process ends.
    ~ServiceLibrary();
    ServiceLibrary(const ServiceLibrary&) = delete;
    ServiceLibrary& operator=(const ServiceLibrary&) = delete;

    axis2_svc_skeleton_t* skeleton() const { return skeleton_; }

private:
    const axutil_env_t* env_;
    void* handle_ = nullptr;
    axis2_remove_instance_fn remove_ = nullptr;
    axis2_svc_skeleton_t* skeleton_ = nullptr;
};

}  // namespace soapengine::host
